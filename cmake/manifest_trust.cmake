# The manifest trust settings of a launcher build, checked before anything is built: a pinned key
# that the launcher would drop, or one that anyone can sign for, must stop the build instead of
# shipping a launcher that trusts nothing or everything. Script mode can include this file too
# (tests/cmake/manifest_trust_test.cmake).

# Base64 of 32 bytes in its one canonical spelling: 43 characters and one "=", the last
# character carrying no bits beyond the 256 of the key.
set(_VEL_KEY_PATTERN "^[A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][AEIMQUYcgkosw048]=$")

# y (sign bit clear, little-endian hex) of every point of small order, the two above p that
# stand for 0 and 1 included: 0, 1, p - 1, p, p + 1 and the pair of order 8.
set(_VEL_SMALL_ORDER_Y
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0100000000000000000000000000000000000000000000000000000000000000"
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05")

# The 32 bytes of a canonical key text as 64 lower-case hex digits.
function(_vel_key_hex text out_var)
    set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
    set(hex "")
    foreach(at RANGE 0 40 4)
        set(group 0)
        foreach(i RANGE 0 3)
            math(EXPR pos "${at} + ${i}")
            string(SUBSTRING "${text}" ${pos} 1 c)
            set(value 0)
            if(NOT c STREQUAL "=")
                string(FIND "${alphabet}" "${c}" value)
            endif()
            math(EXPR group "(${group} << 6) | ${value}")
        endforeach()
        # Six hex digits with leading zeros: the group plus 2^24, its leading "1" dropped.
        math(EXPR group "${group} + 16777216" OUTPUT_FORMAT HEXADECIMAL)
        string(SUBSTRING "${group}" 3 6 digits)
        string(APPEND hex "${digits}")
    endforeach()
    string(TOLOWER "${hex}" hex)
    string(SUBSTRING "${hex}" 0 64 hex)
    set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()

# Whether the key (64 hex digits) is one nobody holds the secret of: small order, or y >= p.
function(_vel_key_is_weak hex out_var)
    string(SUBSTRING "${hex}" 0 62 low)
    string(SUBSTRING "${hex}" 62 1 sign_nibble)
    string(SUBSTRING "${hex}" 63 1 last_nibble)
    string(FIND "0123456789abcdef" "${sign_nibble}" nibble)
    math(EXPR nibble "${nibble} & 7")
    set(y "${low}${nibble}${last_nibble}")
    list(FIND _VEL_SMALL_ORDER_Y "${y}" small)
    set(weak FALSE)
    if(small GREATER -1 OR y MATCHES "^(ed|ee|ef|f[0-9a-f])(ff)+7f$")
        set(weak TRUE)
    endif()
    set(${out_var} ${weak} PARENT_SCOPE)
endfunction()

# Every fault of the three settings, one message each, in `out_var` (empty: all usable).
function(vel_manifest_trust_errors keys min_serial channel out_var)
    set(errors "")
    if(keys MATCHES ";")
        list(APPEND errors "MANIFEST_PUBLIC_KEYS: keys are separated by commas, not semicolons")
    elseif(NOT keys STREQUAL "")
        string(REPLACE "," ";" pins "${keys}")
        # A list's empty items survive only when quoted: count them apart.
        string(REGEX MATCHALL "," commas "${keys}")
        list(LENGTH commas n_commas)
        set(n_items 0)
        foreach(pin IN LISTS pins)
            math(EXPR n_items "${n_items} + 1")
            string(STRIP "${pin}" pin)
            if(pin STREQUAL "")
                list(APPEND errors "MANIFEST_PUBLIC_KEYS: an empty entry in '${keys}' (a stray comma?)")
            elseif(NOT pin MATCHES "${_VEL_KEY_PATTERN}")
                list(APPEND errors "MANIFEST_PUBLIC_KEYS: not the base64 of a 32-byte key (44 characters ending in one '=', as vel_manifest prints it): ${pin}")
            else()
                _vel_key_hex("${pin}" hex)
                _vel_key_is_weak("${hex}" weak)
                if(weak)
                    list(APPEND errors "MANIFEST_PUBLIC_KEYS: ${pin} is a weak key (a point of small order or an encoding no real key has): anyone can forge a signature that it verifies")
                endif()
            endif()
        endforeach()
        math(EXPR n_expected "${n_commas} + 1")
        if(NOT n_items EQUAL n_expected)
            list(APPEND errors "MANIFEST_PUBLIC_KEYS: an empty entry in '${keys}' (a stray comma?)")
        endif()
    endif()
    if(NOT min_serial MATCHES "^[0-9]+$")
        list(APPEND errors "MANIFEST_MIN_SERIAL: not a whole number of at least 0: ${min_serial}")
    else()
        string(REGEX REPLACE "^0+([0-9])" "\\1" digits "${min_serial}")
        string(LENGTH "${digits}" length)
        if(length GREATER 19 OR (length EQUAL 19 AND digits STRGREATER "9223372036854775807"))
            list(APPEND errors "MANIFEST_MIN_SERIAL: larger than any serial: ${min_serial}")
        endif()
    endif()
    if(NOT channel STREQUAL "" AND NOT channel MATCHES "^[A-Za-z0-9._-]+$")
        list(APPEND errors "MANIFEST_CHANNEL: letters, digits, '.', '_' and '-' only: '${channel}'")
    endif()
    list(REMOVE_DUPLICATES errors)
    set(${out_var} "${errors}" PARENT_SCOPE)
endfunction()
