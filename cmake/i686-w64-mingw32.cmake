# Cross-builds clefdex.exe for 32-bit Windows with mingw-w64, and runs what
# it built (the tests) under Wine.
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CLEFDEX_MINGW_PREFIX i686-w64-mingw32)
# The posix thread model, which GoogleTest's threads need.
set(CMAKE_C_COMPILER ${CLEFDEX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CLEFDEX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${CLEFDEX_MINGW_PREFIX}-windres)

# Where the toolchain keeps the Windows headers and libraries (Debian's
# place by default). Try-compiles read the toolchain file again and get the
# value passed on.
set(CLEFDEX_MINGW_ROOT /usr/${CLEFDEX_MINGW_PREFIX} CACHE PATH
    "The mingw-w64 sysroot: headers and libraries for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CLEFDEX_MINGW_ROOT)
set(CMAKE_FIND_ROOT_PATH ${CLEFDEX_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained console program: no run-time DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -mconsole")

find_program(CLEFDEX_WINE wine)
if(CLEFDEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CLEFDEX_WINE})
endif()

