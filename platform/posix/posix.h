#pragma once

// What the POSIX implementation's files share: the failure codes of errno,
// descriptors that close themselves, the one write a signal handler may
// make, and the device on a descriptor.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/device.h"
#include "platform/io_error.h"
#include "platform/terminal.h"

namespace clefdex::platform::posix {

// What an operation was doing when it failed: a missing path means
// "File not found" when reading, but "Invalid filename" (the folder is
// missing) when creating.
enum class Operation { Read, Create, Write };

// errno to the tool's failure codes. Every errno not named here is reported
// with its own number, as "I/O error N" (N the errno value of this system,
// e.g. 40 for ELOOP on Linux), so a user can look it up.
EInOutError ErrorFromErrno(int err, Operation operation);

// Only write(2) on the way: a signal handler may call nothing that takes a
// lock or allocates. A terminal that refuses the bytes is not waited for.
void WriteInHandler(int fd, const char* data, std::size_t size);

// open(), tried again when a signal interrupted it (opening a FIFO waits
// for its reader, and a handled signal such as a change of the terminal's
// size may come meanwhile).
int OpenRetrying(const char* name, int flags, mode_t mode = 0);

// Where the system has the flag, a file that is only looked at is opened
// without its access time being touched: the kernel allows it on the
// owner's own files and to CAP_FOWNER.
#if defined(O_NOATIME)
inline constexpr int kLeaveAccessTime = O_NOATIME;
#else
inline constexpr int kLeaveAccessTime = 0;
#endif

// An open descriptor, closed when its owner goes, so that one opened just
// before an allocation that fails is not left behind.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// What the system tells of the descriptor `fd`: a terminal or not, and the
// character set the user's locale gives a terminal.
DeviceFacts FactsOf(int fd) noexcept;

// A file, pipe, device or terminal on a descriptor.
class FdDevice : public Device {
 public:
  enum class Kind { OwnFile, StandardStream };

  FdDevice(int fd, Kind kind);
  ~FdDevice() override;

  std::size_t Write(const char* data, std::size_t size) override;
  void Close() override;

 private:
  void WaitUntilWritable() const;

  int fd_;
  Kind kind_;
  bool wrote_ = false;
};

}  // namespace clefdex::platform::posix
