# cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch> -P manifest_trust_test.cmake
# The configure-time checks of MANIFEST_PUBLIC_KEYS, MANIFEST_MIN_SERIAL and MANIFEST_CHANNEL:
# a table of settings against the module, and one real configure that a weak key must stop.
cmake_minimum_required(VERSION 3.22)
include(${SOURCE_DIR}/cmake/manifest_trust.cmake)

set(failures 0)
# expect: "" (accepted) or a part of the error text.
function(expect name keys min_serial channel expect)
    vel_manifest_trust_errors("${keys}" "${min_serial}" "${channel}" errors)
    if(expect STREQUAL "")
        if(errors)
            message(SEND_ERROR "${name}: refused: ${errors}")
        endif()
    else()
        string(FIND "${errors}" "${expect}" at)
        if(at LESS 0)
            message(SEND_ERROR "${name}: expected an error with '${expect}', got '${errors}'")
        endif()
    endif()
endfunction()

set(A "l159oKb50Mh9o5SUJVAFr+qJy1yDyJ4S4g55oPn1sz0=")
set(B "1ZJBCa+Jo3516fY4MqV4ex7WFWvs4XuXnqqbGhdH25M=")
set(RFC "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=")

expect("no keys" "" 0 "" "")
expect("one key" "${A}" 0 "" "")
expect("two keys with blanks" " ${A} , ${B} " 0 "" "")
expect("the RFC 8032 key" "${RFC}" 0 "" "")
expect("a lone comma" "," 0 "" "an empty entry")
expect("trailing comma" "${A}," 0 "" "an empty entry")
expect("leading comma" ",${A}" 0 "" "an empty entry")
expect("double comma" "${A},,${B}" 0 "" "an empty entry")
expect("blank entry" "${A}, ,${B}" 0 "" "an empty entry")
expect("semicolon" "${A};${B}" 0 "" "commas, not semicolons")
expect("stray bits" "l159oKb50Mh9o5SUJVAFr+qJy1yDyJ4S4g55oPn1sz1=" 0 "" "not the base64")
expect("mistyped second" "${A},l159oKb50Mh9o5SUJVAFr+qJy1yDyJ4S4g55oPn1sz3=" 0 "" "sz3=")
expect("short" "l159oKb50Mh9o5SUJVAFr+qJy1yDyJ4S4g55oPn1s=" 0 "" "not the base64")
expect("no padding" "l159oKb50Mh9o5SUJVAFr+qJy1yDyJ4S4g55oPn1sz0" 0 "" "not the base64")
expect("URL-safe" "l159oKb50Mh9o5SUJVAFr-qJy1yDyJ4S4g55oPn1sz0=" 0 "" "not the base64")
expect("64 bytes" "${A}${A}" 0 "" "not the base64")

# Every encoding of a point of small order, sign bit clear and set, and the ones above p.
foreach(weak
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA="
        "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="
        "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA="
        "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/AU="
        "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/IU="
        "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA3o="
        "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA/o="
        "7P///////////////////////////////////////38="
        "7P////////////////////////////////////////8="
        "7f///////////////////////////////////////38="
        "7f////////////////////////////////////////8="
        "7v///////////////////////////////////////38="
        "7v////////////////////////////////////////8="
        # y = p + 2 .. p + 18: no real key either
        "7////////////////////////////////////////38="
        "/////////////////////////////////////////38=")
    expect("weak ${weak}" "${A},${weak}" 0 "" "${weak} is a weak key")
endforeach()

expect("floor" "" 1797465600 "" "")
expect("floor with zeros" "" 007 "" "")
expect("largest floor" "" 9223372036854775807 "" "")
expect("floor too large" "" 9223372036854775808 "" "larger than any serial")
expect("floor of 20 digits" "" 10000000000000000000 "" "larger than any serial")
expect("negative floor" "" -1 "" "MANIFEST_MIN_SERIAL: not a whole number")
expect("empty floor" "" "" "" "MANIFEST_MIN_SERIAL: not a whole number")
expect("channel" "" 0 "beta-2.x_1" "")
expect("channel with a quote" "" 0 "beta\"" "MANIFEST_CHANNEL")
expect("channel with a blank" "" 0 "be ta" "MANIFEST_CHANNEL")

# The project itself stops at configure time on the all-zero key, naming it.
if(WORK_DIR)
    file(REMOVE_RECURSE "${WORK_DIR}")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -DVEL_BUILD_TESTS=OFF
                -DVEL_WINDOW=OFF "-DMANIFEST_PUBLIC_KEYS=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    # (CMake wraps the message's lines.)
    string(FIND "${err}" "MANIFEST_PUBLIC_KEYS: AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" at)
    string(FIND "${err}" "weak" weak_at)
    if(status EQUAL 0 OR at LESS 0 OR weak_at LESS 0)
        message(SEND_ERROR "configure with the all-zero key: status ${status}\n${err}")
    endif()
    file(REMOVE_RECURSE "${WORK_DIR}")
endif()
