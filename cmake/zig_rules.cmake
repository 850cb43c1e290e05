# Read after CMake's own rules for zig's compilers (cmake/zig.cmake names
# it): CMake asks a compiler for macOS to have the linker say what it does
# (-Wl,-v), which zig's linker refuses; the compiler's own -v is enough for
# CMake to learn the target's pointer size and libraries.
set(CMAKE_C_VERBOSE_FLAG "-v")
set(CMAKE_CXX_VERBOSE_FLAG "-v")
