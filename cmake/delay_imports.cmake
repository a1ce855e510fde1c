# Delay-loaded system DLLs for a MinGW-w64 executable. The linked toolkit imports some twenty
# DLLs (Direct3D, DirectWrite, COM, multimedia...) that only the window uses; loaded at start-up
# they cost every command-line run (under wine most of all). GNU ld has no /DELAYLOAD, but
# dlltool writes delay-import libraries: one per import library named here, with the same
# name, in a folder searched before the system's, so every `-lNAME` of the toolkit's link
# interface takes it. A DLL is then loaded on the first call into it.
#
#   vel_delay_imports(TARGET NAME...)   NAME: an import library, e.g. d3d11 for libd3d11.a

function(vel_delay_imports target)
    if(NOT MINGW)
        return()
    endif()
    find_program(VEL_DLLTOOL NAMES ${VEL_MINGW_HOST}-dlltool dlltool REQUIRED)
    find_program(VEL_NM NAMES ${VEL_MINGW_HOST}-nm nm REQUIRED)
    set(out_dir ${CMAKE_BINARY_DIR}/delayed-imports)
    file(MAKE_DIRECTORY ${out_dir})
    foreach(name IN LISTS ARGN)
        set(delay_lib ${out_dir}/lib${name}.a)
        find_library(VEL_IMPORT_LIB_${name} NAMES lib${name}.a REQUIRED NO_CACHE)
        set(import_lib ${VEL_IMPORT_LIB_${name}})
        if(NOT EXISTS ${delay_lib} OR ${import_lib} IS_NEWER_THAN ${delay_lib})
            execute_process(COMMAND ${VEL_DLLTOOL} --identify ${import_lib}
                            OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE
                            COMMAND_ERROR_IS_FATAL ANY)
            # One import library may name several DLLs (an API set); those stay as they are.
            if(dll MATCHES "[\r\n]")
                message(FATAL_ERROR "lib${name}.a names more than one DLL: ${dll}")
            endif()
            execute_process(COMMAND ${VEL_NM} -g --defined-only ${import_lib}
                            OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
            string(REGEX MATCHALL "I __imp_[^\r\n]+" imports "${symbols}")
            list(TRANSFORM imports REPLACE "^I __imp_" "")
            list(REMOVE_DUPLICATES imports)
            list(JOIN imports "\n" exports)
            file(WRITE ${out_dir}/${name}.def "LIBRARY ${dll}\nEXPORTS\n${exports}\n")
            execute_process(COMMAND ${VEL_DLLTOOL} --def ${out_dir}/${name}.def
                                    --dllname ${dll} --output-delaylib ${delay_lib}
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()
    endforeach()
    target_link_options(${target} PRIVATE -L${out_dir})
endfunction()
