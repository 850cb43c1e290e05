// What the POSIX implementation's files share (see posix.h).

#include "platform/posix/posix.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/locale_name.h"

namespace clefdex::platform::posix {

namespace {

// The character set of the locale the user chose, by the rule of the C
// library: the first of LC_ALL, LC_CTYPE and LANG that is set and not empty.
// Only its name counts, so a UTF-8 locale that is not installed is UTF-8 all
// the same: the terminal was set up for it either way.
Charset UserLocaleCharset() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* locale = std::getenv(variable);
    if (locale && *locale) return LocaleCharset(locale);
  }
  return LocaleCharset("");
}

// A failed close may be the first sign that written bytes were lost (NFS
// reports a failed write back there). EINTR is such a failure too: the
// descriptor is gone, and whether its data reached the file is unknown.
void CloseWritten(int fd) {
  if (close(fd) != 0) throw ErrorFromErrno(errno, Operation::Write);
}

}  // namespace

EInOutError ErrorFromErrno(int err, Operation operation) {
  switch (err) {
    case ENOENT:
      return EInOutError(operation == Operation::Create
                             ? io_code::InvalidFilename
                             : io_code::FileNotFound);
    case ENOTDIR:
      return EInOutError(io_code::InvalidFilename);
    case EACCES:
    case EPERM:
    case EISDIR:
      return EInOutError(io_code::AccessDenied);
    case EMFILE:
    case ENFILE:
      return EInOutError(io_code::TooManyOpenFiles);
    case ENOSPC:
      return EInOutError(io_code::SystemDiskFull);
    default:
      return NumberedIoError(err);
  }
}

void WriteInHandler(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno != EINTR) {
      return;
    }
  }
}

int OpenRetrying(const char* name, int flags, mode_t mode) {
  for (;;) {
    int fd = open(name, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// What is no terminal takes bytes as they are.
DeviceFacts FactsOf(int fd) noexcept {
  const bool isTerminal = isatty(fd) == 1;
  return {.handle = fd,
          .isTerminal = isTerminal,
          .charset = isTerminal ? UserLocaleCharset() : Charset::EightBit};
}

FdDevice::FdDevice(int fd, Kind kind)
    : Device(FactsOf(fd)), fd_(fd), kind_(kind) {}

FdDevice::~FdDevice() {
  if (kind_ == Kind::OwnFile && fd_ >= 0) close(fd_);
}

// A standard output that another process set non-blocking refuses bytes
// while its reader is behind (EAGAIN): that is waited out, not taken for a
// failure.
std::size_t FdDevice::Write(const char* data, std::size_t size) {
  for (;;) {
    ssize_t written = write(fd_, data, size);
    if (written >= 0) {
      wrote_ = wrote_ || written > 0;
      return static_cast<std::size_t>(written);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw ErrorFromErrno(errno, Operation::Write);
    }
    WaitUntilWritable();
  }
}

// Standard output stays open for the failure report: a copy of it is
// closed instead, which reports what closing its file would. Without a
// descriptor left for the copy there is nothing to learn, and no failure.
void FdDevice::Close() {
  if (kind_ == Kind::OwnFile) {
    if (fd_ >= 0) CloseWritten(std::exchange(fd_, -1));
  } else if (wrote_) {
    int copy = dup(fd_);
    if (copy >= 0) CloseWritten(copy);
  }
}

void FdDevice::WaitUntilWritable() const {
  pollfd ready{fd_, POLLOUT, 0};
  while (poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) throw ErrorFromErrno(errno, Operation::Write);
  }
}

}  // namespace clefdex::platform::posix
