# Cross-builds clefdex with zig's C++ compiler (clang, with the C and C++
# libraries of every target zig knows), for a check that the sources build
# on systems this machine cannot run:
#   cmake -S . -B build-zig-macos -DCMAKE_TOOLCHAIN_FILE=cmake/zig.cmake \
#     -DCLEFDEX_ZIG_TARGET=aarch64-macos [-DCLEFDEX_ZIG=/path/to/zig]
# CLEFDEX_ZIG_TARGET is zig's target triple: aarch64-macos, x86_64-macos,
# x86_64-linux-musl, aarch64-linux-musl, ...
set(CLEFDEX_ZIG zig CACHE FILEPATH "The zig program")
set(CLEFDEX_ZIG_TARGET "" CACHE STRING
    "zig's target triple, e.g. aarch64-macos")
# Try-compiles read this file again and get the values passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CLEFDEX_ZIG CLEFDEX_ZIG_TARGET)
if(CLEFDEX_ZIG_TARGET STREQUAL "")
  message(FATAL_ERROR
    "cmake/zig.cmake needs -DCLEFDEX_ZIG_TARGET=ARCH-OS[-ABI]")
endif()

string(REPLACE "-" ";" clefdex_zig_parts "${CLEFDEX_ZIG_TARGET}")
list(GET clefdex_zig_parts 0 CMAKE_SYSTEM_PROCESSOR)
list(GET clefdex_zig_parts 1 clefdex_zig_os)
if(clefdex_zig_os STREQUAL "macos")
  set(CMAKE_SYSTEM_NAME Darwin)
elseif(clefdex_zig_os STREQUAL "linux")
  set(CMAKE_SYSTEM_NAME Linux)
elseif(clefdex_zig_os STREQUAL "windows")
  set(CMAKE_SYSTEM_NAME Windows)
else()
  message(FATAL_ERROR
    "cmake/zig.cmake: no system known for '${CLEFDEX_ZIG_TARGET}'")
endif()

# zig's subcommands, each in the place of a program: the compilers, and the
# archiver for the static libraries (the host's ar writes an index zig's
# Mach-O linker does not read).
set(CMAKE_C_COMPILER ${CLEFDEX_ZIG} cc)
set(CMAKE_CXX_COMPILER ${CLEFDEX_ZIG} c++)
set(CMAKE_C_COMPILER_TARGET ${CLEFDEX_ZIG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${CLEFDEX_ZIG_TARGET})
set(CMAKE_AR ${CLEFDEX_ZIG} CACHE FILEPATH "zig, as the archiver" FORCE)
set(CMAKE_RANLIB ${CLEFDEX_ZIG} CACHE FILEPATH "zig, as ranlib" FORCE)
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE
      "<CMAKE_AR> ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND
      "<CMAKE_AR> ar q <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> ranlib <TARGET>")
endforeach()

set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/zig_rules.cmake)

# Nothing of the build host is searched for the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
