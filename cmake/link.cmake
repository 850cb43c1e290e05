# How the clefdex program is linked (the tests and tools keep the
# toolchain's default):
#   static   the whole program, C library included: no shared library is
#            loaded or relocated at start, and it runs on any system of its
#            architecture (the Windows build is always linked this way).
#            It is no PIE, so nothing of it is relocated at start either.
#            The first exception a static program throws sorts every frame
#            of its unwinding tables, a millisecond or so; the run throws
#            only for a failure that ends it;
#   runtime  the C++ run-time and libgcc static, the system's C library
#            shared: what a distribution's package carries;
#   shared   the toolchain's default.
# CLEFDEX_LINK chooses one. Left empty, clefdex is linked static where the
# toolchain can link a static C++ program, and shared, with one configure
# line saying why, where it cannot (no static C library, as on Fedora by
# default; macOS) or where the build carries a sanitizer, which needs the
# shared C library. CLEFDEX_PROGRAM_LINK holds the link chosen.
set(CLEFDEX_LINK "" CACHE STRING
    "How clefdex is linked: static, runtime (C++ run-time static), shared, \
or empty: static where the toolchain can link so")
set_property(CACHE CLEFDEX_LINK PROPERTY STRINGS "" static runtime shared)

# Whether the toolchain links a static program that throws, so that both
# the C library and the C++ run-time must come as static libraries. macOS
# has no static C library (some linkers for it take -static and link
# dynamically all the same).
function(clefdex_check_static_link result)
  if(APPLE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    set(${result} OFF PARENT_SCOPE)
    return()
  endif()
  include(CheckCXXSourceCompiles)
  include(CMakePushCheckState)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
#include <cstdio>
#include <stdexcept>
#include <string>
int main(int argc, char**) {
  try {
    if (argc > 1) throw std::runtime_error(std::string(argc, 'x'));
  } catch (const std::exception& e) {
    std::puts(e.what());
  }
}
]] CLEFDEX_TOOLCHAIN_LINKS_STATIC)
  cmake_pop_check_state()
  set(${result} ${CLEFDEX_TOOLCHAIN_LINKS_STATIC} PARENT_SCOPE)
endfunction()

if(NOT CLEFDEX_LINK STREQUAL "")
  set(CLEFDEX_PROGRAM_LINK ${CLEFDEX_LINK})
elseif(CLEFDEX_CHECKED)
  set(CLEFDEX_PROGRAM_LINK shared)
  message(STATUS "clefdex is linked shared, the toolchain's default: "
                 "the build carries a sanitizer (-fsanitize)")
else()
  clefdex_check_static_link(CLEFDEX_CAN_LINK_STATIC)
  if(CLEFDEX_CAN_LINK_STATIC)
    set(CLEFDEX_PROGRAM_LINK static)
  else()
    set(CLEFDEX_PROGRAM_LINK shared)
    message(STATUS "clefdex is linked shared, the toolchain's default: "
                   "it cannot link a static C++ program here")
  endif()
endif()

# A static program carries only the parts of the C and C++ libraries that
# it reaches: the link leaves out every section that nothing refers to. The
# program is then small enough to start, and to report that memory ran out,
# under a tight limit of address space. ELF linkers only: macOS and Windows
# link their own way.
function(clefdex_link_static target)
  target_link_options(${target} PRIVATE -static)
  if(NOT APPLE AND NOT WIN32)
    target_link_options(${target} PRIVATE -Wl,--gc-sections)
  endif()
endfunction()

function(clefdex_link target link)
  if(link STREQUAL "static")
    clefdex_link_static(${target})
  elseif(link STREQUAL "runtime")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  elseif(NOT link STREQUAL "shared")
    message(FATAL_ERROR
      "CLEFDEX_LINK must be static, runtime, shared or empty, not '${link}'")
  endif()
endfunction()
