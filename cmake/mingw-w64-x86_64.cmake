# Cross-build for 64-bit Windows with Debian's mingw-w64 compilers (posix threads, for
# std::thread). The libraries come from scripts/build-windows-deps.sh; pass its prefix as
# -DVEL_WINDEPS_PREFIX=... (or in the environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEL_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEL_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEL_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${VEL_MINGW_HOST}-windres)
set(CMAKE_AR ${VEL_MINGW_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VEL_MINGW_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT VEL_WINDEPS_PREFIX AND DEFINED ENV{VEL_WINDEPS_PREFIX})
    set(VEL_WINDEPS_PREFIX "$ENV{VEL_WINDEPS_PREFIX}")
endif()
# try_compile projects read this file again; they need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEL_WINDEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VEL_MINGW_HOST} ${VEL_WINDEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: no libstdc++, libgcc or winpthread DLLs to ship beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test discovery and CTest run the programs through wine.
find_program(VEL_WINE NAMES wine wine64)
if(VEL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VEL_WINE})
endif()
