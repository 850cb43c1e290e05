# How the clefdex program is linked (the tests and tools keep the
# toolchain's default):
#   static   the whole program, C library included: no shared library is
#            loaded or relocated at start, and it runs on any system of its
#            architecture (the Windows build is always linked this way).
#            On Linux as a static PIE where the toolchain makes one: the
#            unwinder then finds a frame through the binary search table of
#            PT_GNU_EH_FRAME, where a plain static program has its every
#            frame registered and sorted at the first exception;
#   runtime  the C++ run-time and libgcc static, the system's C library
#            shared: what a distribution's package carries;
#   shared   the toolchain's default.
# Linux builds default to static; the sanitizers need shared.
if(CLEFDEX_SANITIZE OR CLEFDEX_FUZZ OR
   NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  set(CLEFDEX_DEFAULT_LINK shared)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" OR WIN32)
  set(CLEFDEX_DEFAULT_LINK static)
else()
  set(CLEFDEX_DEFAULT_LINK shared)
endif()
set(CLEFDEX_LINK ${CLEFDEX_DEFAULT_LINK} CACHE STRING
    "How clefdex is linked: static, runtime (C++ run-time static) or shared")
set_property(CACHE CLEFDEX_LINK PROPERTY STRINGS static runtime shared)

include(CheckLinkerFlag)
if(CLEFDEX_LINK STREQUAL "static" AND NOT WIN32)
  check_linker_flag(CXX -static-pie CLEFDEX_HAVE_STATIC_PIE)
  # Relocations packed as a bitmap (DT_RELR), so the program relocates
  # itself in fewer steps at start.
  check_linker_flag(CXX -Wl,-z,pack-relative-relocs CLEFDEX_HAVE_RELR)
  if(CLEFDEX_HAVE_STATIC_PIE)
    # Every object of a static PIE must be position-independent.
    set_property(TARGET clefdex_core PROPERTY POSITION_INDEPENDENT_CODE ON)
  endif()
endif()

function(clefdex_link target link)
  if(link STREQUAL "static" AND CLEFDEX_HAVE_STATIC_PIE)
    target_compile_options(${target} PRIVATE -fPIE)
    target_link_options(${target} PRIVATE -static-pie
      $<$<BOOL:${CLEFDEX_HAVE_RELR}>:-Wl,-z,pack-relative-relocs>)
  elseif(link STREQUAL "static")
    target_link_options(${target} PRIVATE -static)
  elseif(link STREQUAL "runtime")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  elseif(NOT link STREQUAL "shared")
    message(FATAL_ERROR "CLEFDEX_LINK must be static, runtime or shared, not '${link}'")
  endif()
endfunction()
