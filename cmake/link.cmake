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

function(clefdex_link target link)
  if(link STREQUAL "static")
    target_link_options(${target} PRIVATE -static)
  elseif(link STREQUAL "runtime")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  elseif(NOT link STREQUAL "shared")
    message(FATAL_ERROR "CLEFDEX_LINK must be static, runtime or shared, not '${link}'")
  endif()
endfunction()
