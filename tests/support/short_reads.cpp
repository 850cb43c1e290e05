// Loaded into the program under test with LD_PRELOAD, it makes reading a
// regular file work as a network or FUSE file system may: each read or
// pread gives at most a few bytes, and every other call is interrupted by a
// signal (EINTR) before it reads anything. A program that takes a short
// read for the end of the file loses the rest of it. Other descriptors
// (pipes, terminals) are read as usual.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "tests/support/preload_proof.h"

namespace {

// Fewer than the signature's 18 bytes: a single read never shows it whole.
constexpr std::size_t kMostPerRead = 8;

using ReadFunction = ssize_t (*)(int, void*, std::size_t);
using PreadFunction = ssize_t (*)(int, void*, std::size_t, off_t);

bool IsRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Whether this read of `fd` is interrupted, as every other read of a
// regular file is; one that goes ahead gets at most kMostPerRead bytes.
bool Interrupted(int fd, std::size_t& count) {
  static bool interrupt = false;
  if (!IsRegularFile(fd)) return false;
  interrupt = !interrupt;
  if (interrupt) {
    errno = EINTR;
    return true;
  }
  if (count > kMostPerRead) count = kMostPerRead;
  return false;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, std::size_t count) {
  static const auto next =
      reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  return Interrupted(fd, count) ? -1 : next(fd, buffer, count);
}

extern "C" ssize_t pread(int fd, void* buffer, std::size_t count,
                         off_t offset) {
  static const auto next =
      reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, "pread"));
  return Interrupted(fd, count) ? -1 : next(fd, buffer, count, offset);
}
