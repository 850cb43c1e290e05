#pragma once

// Included by each library that the tests preload into clefdex. When the
// environment variable CLEFDEX_PRELOAD_PROOF names a file, the library
// creates it as it is loaded, so that a test can tell a run with the
// library from one without it (a statically linked program loads none).
// Without the variable it does nothing, and it never writes to the
// program's own output.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void ProveLoaded() {
  if (const char* path = getenv("CLEFDEX_PRELOAD_PROOF")) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
}

}  // namespace
