// Loaded into the program under test with LD_PRELOAD, it makes reading a
// regular file work as a network or FUSE file system may: each read gives
// at most a few bytes, and every other call is interrupted by a signal
// (EINTR) before it reads anything. A program that takes a short read for
// the end of the file loses the rest of it. Other descriptors (pipes,
// terminals) are read as usual.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

constexpr std::size_t kMostPerRead = 100;

using ReadFunction = ssize_t (*)(int, void*, std::size_t);

bool IsRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, std::size_t count) {
  static const auto next =
      reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  static bool interrupt = false;
  if (IsRegularFile(fd)) {
    interrupt = !interrupt;
    if (interrupt) {
      errno = EINTR;
      return -1;
    }
    if (count > kMostPerRead) count = kMostPerRead;
  }
  return next(fd, buffer, count);
}
