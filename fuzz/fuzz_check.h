#pragma once

// A property that must hold for every input: when it does not, the fuzzer
// stops with the failed condition, and libFuzzer keeps the input that broke it.

#include <cstdio>

#define FUZZ_CHECK(condition)                                          \
  do {                                                                 \
    if (!(condition)) {                                                \
      std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, \
                   __LINE__, #condition);                              \
      __builtin_trap();                                                \
    }                                                                  \
  } while (false)
