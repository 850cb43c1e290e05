// A library that the fault tests preload into clefdex (LD_PRELOAD) to bring
// about faults the machine cannot be made to produce on demand. Each is
// chosen by an environment variable; without them the library changes
// nothing.
//
//   CLEFDEX_FAULT_MALLOC_ABOVE=N   an allocation of more than N bytes fails,
//                                  and from then on every allocation does:
//                                  memory stays exhausted.
//   CLEFDEX_FAULT_MALLOC_SPARE=K   with the above, the first K allocations
//                                  of more than N bytes still succeed.
//   CLEFDEX_FAULT_CLOSE=NAME:ERRNO closing a descriptor of a file whose path
//                                  ends in "/NAME" closes it, then reports
//                                  the failure ERRNO.
//   CLEFDEX_FAULT_REPORT_THROWS=1  every C++ exception thrown writes
//                                  "exception thrown" to standard error.

#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/support/preload_proof.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {

size_t g_mallocLimit = 0;  // 0: no limit
size_t g_mallocSpared = 0;
bool g_exhausted = false;
char g_closeName[256] = "";
int g_closeErrno = 0;
bool g_reportThrows = false;
// Looked up at the start: when memory has run out, dlsym may not manage.
using Throw = void (*)(void*, void*, void (*)(void*));
Throw g_realThrow = nullptr;

__attribute__((constructor)) void ReadSettings() {
  if (const char* limit = getenv("CLEFDEX_FAULT_MALLOC_ABOVE")) {
    g_mallocLimit = strtoull(limit, nullptr, 10);
  }
  if (const char* spared = getenv("CLEFDEX_FAULT_MALLOC_SPARE")) {
    g_mallocSpared = strtoull(spared, nullptr, 10);
  }
  if (const char* close = getenv("CLEFDEX_FAULT_CLOSE")) {
    const char* colon = strrchr(close, ':');
    if (colon && static_cast<size_t>(colon - close) + 2 < sizeof g_closeName) {
      g_closeName[0] = '/';
      memcpy(g_closeName + 1, close, static_cast<size_t>(colon - close));
      g_closeErrno = atoi(colon + 1);
    }
  }
  g_reportThrows = getenv("CLEFDEX_FAULT_REPORT_THROWS") != nullptr;
  g_realThrow = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
}

bool Refused(size_t size) {
  if (g_mallocLimit != 0 && size > g_mallocLimit) {
    if (g_mallocSpared == 0) {
      g_exhausted = true;
    } else {
      --g_mallocSpared;
    }
  }
  return g_exhausted;
}

bool PathEndsWith(int fd, const char* suffix) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 0) return false;
  path[length] = '\0';
  size_t suffixLength = strlen(suffix);
  return static_cast<size_t>(length) >= suffixLength &&
         strcmp(path + length - suffixLength, suffix) == 0;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  if (Refused(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (Refused(count * size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  if (Refused(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, size);
}

int close(int fd) {
  const bool fail = g_closeErrno != 0 && PathEndsWith(fd, g_closeName);
  long result = syscall(SYS_close, fd);
  if (fail) {
    errno = g_closeErrno;
    return -1;
  }
  return static_cast<int>(result);
}

[[noreturn]] void __cxa_throw(void* thrown, void* type, void (*destroy)(void*)) {
  if (g_reportThrows) {
    static const char kLine[] = "exception thrown\n";
    (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
  }
  g_realThrow(thrown, type, destroy);
  abort();
}

}  // extern "C"
