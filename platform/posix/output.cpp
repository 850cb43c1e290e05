// The POSIX outputs: standard output and standard error, and the table's
// output, opened once and examined through what was opened.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/folder.h"
#include "platform/output.h"
#include "platform/posix/posix.h"

namespace clefdex::platform {

namespace {

using posix::ErrorFromErrno;
using posix::FdDevice;
using posix::IsScoreName;
using posix::kLeaveAccessTime;
using posix::OpenRetrying;
using posix::Operation;
using posix::UniqueFd;

std::unique_ptr<Device> OwnFileDevice(UniqueFd& fd) {
  auto device = std::make_unique<FdDevice>(fd.Get(), FdDevice::Kind::OwnFile);
  fd.Release();
  return device;
}

constexpr int kOutputFlags = O_NOCTTY | O_CLOEXEC;

// Whether `file` is the file that descriptor 1 writes to. A descriptor 1
// open for reading only (one that stands in for a missing standard output)
// writes nowhere. A look that fails throws: taken for another file, the
// table would be written over the messages from the file's start.
bool IsStandardOutputFile(const struct stat& file) {
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags == -1) throw ErrorFromErrno(errno, Operation::Write);
  if ((flags & O_ACCMODE) == O_RDONLY) return false;
  struct stat out;
  if (fstat(STDOUT_FILENO, &out) != 0) {
    throw ErrorFromErrno(errno, Operation::Write);
  }
  return out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

// One read from the start of the file, tried again only when a signal
// interrupted it: what it brings is compared with the file's size, so a
// read that comes short is a doubt rather than a reason to read on.
std::size_t ReadOnce(int fd, std::span<unsigned char> buffer) {
  for (;;) {
    const ssize_t count = pread(fd, buffer.data(), buffer.size(), 0);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw ErrorFromErrno(errno, Operation::Read);
  }
}

// A name through which the open file `fd` itself can be opened again, in
// `path`; false where the system keeps none.
bool PathOfOpenFile(int fd, std::span<char, PATH_MAX> path) {
#if defined(__linux__)
  return std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd) > 0;
#elif defined(F_GETPATH)
  return fcntl(fd, F_GETPATH, path.data()) != -1;
#else
  static_cast<void>(fd);
  static_cast<void>(path);
  return false;
#endif
}

bool IsSameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

std::string_view BareName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The path the open file `fd` goes by now, a link's own file's; empty where
// the system does not tell.
std::string PathOfFile(int fd) {
#if defined(__linux__)
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  const ssize_t length = readlink(link, path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  return std::string(path, static_cast<std::size_t>(length));
#elif defined(F_GETPATH)
  char path[PATH_MAX];
  if (fcntl(fd, F_GETPATH, path) == -1) return {};
  return path;
#else
  static_cast<void>(fd);
  return {};
#endif
}

// A read-only open that leaves the file's access time alone where the
// system allows it (on Linux to the file's owner and to root), and waits
// for nothing, should the name lead to a FIFO by now. `more` adds flags.
int OpenToLookAt(const char* name, int more = 0) {
  const int flags = O_RDONLY | O_NONBLOCK | kOutputFlags | more;
  const int fd = OpenRetrying(name, flags | kLeaveAccessTime);
  if (fd >= 0 || errno != EPERM || kLeaveAccessTime == 0) return fd;
  return OpenRetrying(name, flags);
}

// A read-only descriptor of the very file that `fd` is open on, or -1
// where the system offers no way to one, refuses it, or it leads to
// another file by now.
int ReopenForReading(int fd, const struct stat& file, int more = 0) {
  char path[PATH_MAX];
  if (!PathOfOpenFile(fd, path)) return -1;
  UniqueFd reader(OpenToLookAt(path, more));
  struct stat info;
  if (reader.Get() < 0 || fstat(reader.Get(), &info) != 0 ||
      !IsSameFile(info, file)) {
    return -1;
  }
  return reader.Release();
}

#if defined(O_DIRECT)
constexpr int kDirectReadFlag = O_DIRECT;
#else
constexpr int kDirectReadFlag = 0;
#endif

// A direct read asks for a block of this size, at an address of this
// alignment: what the devices and file systems that take one require.
constexpr std::size_t kDirectBlock = 4096;

// The start of a file that reads as empty, read once more past the size the
// kernel keeps for it: a FUSE file system that reports a file's size as 0
// has the kernel read it as empty, but a direct read (O_DIRECT) reaches the
// file system itself where that allows it. 0 where the system offers no
// direct read, or the file system refuses one (EINVAL): the file is then
// empty as far as anyone can tell. Any other failure throws.
std::size_t ReadPastCachedSize(int fd, const struct stat& file,
                               std::span<unsigned char> buffer) {
  if (kDirectReadFlag == 0) return 0;
  UniqueFd direct(ReopenForReading(fd, file, kDirectReadFlag));
  if (direct.Get() < 0) return 0;
  alignas(kDirectBlock) unsigned char block[kDirectBlock];
  for (;;) {
    const ssize_t count = pread(direct.Get(), block, sizeof block, 0);
    if (count >= 0) {
      const std::size_t taken =
          std::min(static_cast<std::size_t>(count), buffer.size());
      std::copy_n(block, taken, buffer.data());
      return taken;
    }
    if (errno == EINVAL) return 0;
    if (errno != EINTR) throw ErrorFromErrno(errno, Operation::Read);
  }
}

// An output as opened, with what fstat of its descriptor said it is: the
// table's own file, which this object owns until its device is taken, or a
// standard stream, which it only looks at.
class FdOpenedOutput : public OpenedOutput {
 public:
  // How the table's own file was opened.
  enum class Open {
    /// Made by this open, for reading and writing.
    Made,
    /// Open for reading and writing, taken as it is where the name would
    /// not hold still to be looked at first.
    ForBoth,
    /// Found there, and open for reading only, until OpenForWriting.
    ToLookAt,
    /// Found there and refusing to be read, or a FIFO or device: open for
    /// writing only.
    ForWritingOnly,
  };

  FdOpenedOutput(UniqueFd& fd, Open open, std::string name)
      : fd_(fd.Get()), owned_(fd.Release()), name_(std::move(name)) {
    Examine();
    made_ = open == Open::Made && kind_ == Kind::File;
    if (kind_ == Kind::File && open != Open::ForWritingOnly) readFd_ = fd_;
    if (readFd_ < 0 && kind_ == Kind::File) kind_ = Kind::WriteOnlyFile;
    mayHideBytes_ = open == Open::ToLookAt;
    writeOpenPending_ = open == Open::ToLookAt && kind_ == Kind::File;
    isStandardOutputFile_ =
        kind_ != Kind::Stream && platform::IsStandardOutputFile(info_);
  }

  // Standard output or standard error. The file is read through a read-only
  // reopen of it, which leaves its access time alone where the system
  // allows that; where there is none, through the stream's own descriptor
  // unless that was opened for writing only (">", ">>"). Appending, or a
  // position past the start, means that what is written goes after the
  // bytes already there.
  explicit FdOpenedOutput(StandardStream stream)
      : fd_(stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO),
        owned_(-1) {
    Examine();
    if (kind_ != Kind::File) return;
    const int flags = fcntl(fd_, F_GETFL);
    if (flags == -1) throw ErrorFromErrno(errno, Operation::Write);
    const off_t position = lseek(fd_, 0, SEEK_CUR);
    if (position == -1) throw ErrorFromErrno(errno, Operation::Write);
    writesAtEnd_ = (flags & O_APPEND) != 0 || position > 0;
    reopened_.Reset(ReopenForReading(fd_, info_));
    readFd_ = reopened_.Get();
    if (readFd_ < 0 && (flags & O_ACCMODE) != O_WRONLY) readFd_ = fd_;
    if (readFd_ < 0) kind_ = Kind::WriteOnlyFile;
    mayHideBytes_ = true;
    isStandardOutputFile_ = stream == StandardStream::Output ||
                            platform::IsStandardOutputFile(info_);
  }

  Kind WhatOpened() const override { return kind_; }

  bool IsStandardOutputFile() const override { return isStandardOutputFile_; }

  bool WritesAtEnd() const override { return writesAtEnd_; }

  bool MadeByThisOpen() const override { return made_; }

  // The name given, and the one the file goes by where a link led to it.
  bool HasScoreName() const override {
    return IsScoreName(BareName(name_)) ||
           IsScoreName(BareName(PathOfFile(fd_)));
  }

  // Only the very file made is removed: a name that leads elsewhere by now
  // is left alone.
  void RemoveMade() override {
    if (!made_) return;
    struct stat named;
    if (lstat(name_.c_str(), &named) == 0 && IsSameFile(named, info_) &&
        unlink(name_.c_str()) != 0) {
      throw ErrorFromErrno(errno, Operation::Write);
    }
    owned_.Reset(-1);
    made_ = false;
  }

  // A file found there whose size is 0 and whose read brings nothing may
  // hold bytes all the same, which a direct read shows.
  std::size_t ReadStart(std::span<unsigned char> buffer) override {
    const std::size_t count = ReadOnce(readFd_, buffer);
    if (count > 0 || !mayHideBytes_ || info_.st_size != 0) return count;
    return ReadPastCachedSize(readFd_, info_, buffer);
  }

  std::uint64_t Size() override {
    return static_cast<std::uint64_t>(info_.st_size);
  }

  // The name is opened again, and taken only where it still leads to the
  // file that was looked at; the descriptor that looked is then closed.
  void OpenForWriting() override {
    if (!writeOpenPending_) return;
    UniqueFd writer(OpenRetrying(name_.c_str(), O_WRONLY | kOutputFlags));
    if (writer.Get() < 0) throw ErrorFromErrno(errno, Operation::Create);
    struct stat info;
    if (fstat(writer.Get(), &info) != 0) {
      throw ErrorFromErrno(errno, Operation::Create);
    }
    if (!IsSameFile(info, info_)) throw EInOutError(io_code::AccessDenied);
    owned_.Reset(writer.Release());
    fd_ = owned_.Get();
    readFd_ = -1;
    writeOpenPending_ = false;
  }

  void Empty() override {
    while (ftruncate(fd_, 0) != 0) {
      if (errno != EINTR) throw ErrorFromErrno(errno, Operation::Write);
    }
  }

  std::unique_ptr<Device> TakeDevice() override {
    if (owned_.Get() < 0) {
      return std::make_unique<FdDevice>(fd_, FdDevice::Kind::StandardStream);
    }
    return OwnFileDevice(owned_);
  }

 private:
  // A regular file is a File until it proves unreadable; anything else is
  // a Stream, written as it is.
  void Examine() {
    if (fstat(fd_, &info_) != 0) throw ErrorFromErrno(errno, Operation::Create);
    kind_ = S_ISREG(info_.st_mode) ? Kind::File : Kind::Stream;
  }

  int fd_;
  UniqueFd owned_;
  std::string name_;
  UniqueFd reopened_{-1};
  int readFd_ = -1;
  struct stat info_;
  Kind kind_ = Kind::Stream;
  bool isStandardOutputFile_ = false;
  bool made_ = false;
  bool writesAtEnd_ = false;
  bool mayHideBytes_ = false;
  bool writeOpenPending_ = false;
};

}  // namespace

std::unique_ptr<Device> StandardOutput() {
  return std::make_unique<FdDevice>(STDOUT_FILENO,
                                    FdDevice::Kind::StandardStream);
}

std::unique_ptr<Device> StandardError() {
  return std::make_unique<FdDevice>(STDERR_FILENO,
                                    FdDevice::Kind::StandardStream);
}

std::unique_ptr<OpenedOutput> OpenStandardStream(StandardStream stream) {
  return std::make_unique<FdOpenedOutput>(stream);
}

DirectStream::DirectStream(StandardStream stream) noexcept
    : Device(posix::FactsOf(stream == StandardStream::Output ? STDOUT_FILENO
                                                             : STDERR_FILENO)) {}

std::size_t DirectStream::Write(const char* data, std::size_t size) {
  for (;;) {
    const ssize_t written = write(static_cast<int>(Facts().handle), data, size);
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno != EINTR) throw ErrorFromErrno(errno, Operation::Write);
  }
}

bool IsClosedPipe(int code) { return code == EPIPE; }

bool ConsoleIsStandardOutput() { return true; }

std::unique_ptr<OpenedOutput> OpenConsole() {
  return OpenStandardStream(StandardStream::Output);
}

namespace {

// A name that ends in "/" asks for a directory. Where it names none, the
// system refuses to create it as a file as it refuses a directory
// (EISDIR); what is missing is the folder on the way, as for "x/y.txt".
EInOutError OutputOpenFailure(const NativeName& output, int err) {
  if (err == EISDIR && output.Units().ends_with('/') && !IsDirectory(output)) {
    return EInOutError(io_code::InvalidFilename);
  }
  return ErrorFromErrno(err, Operation::Create);
}

using Open = FdOpenedOutput::Open;

std::unique_ptr<OpenedOutput> Opened(int fd, Open open,
                                     const NativeName& name) {
  UniqueFd opened(fd);
  return std::make_unique<FdOpenedOutput>(opened, open, name.Units());
}

// A FIFO or device is opened for writing only, as a shell's redirection
// would: a FIFO's writer would lose its bytes to a read, and a device may
// act on being opened for reading.
std::unique_ptr<OpenedOutput> OpenStreamOutput(const NativeName& output) {
  const int fd =
      OpenRetrying(output.Units().c_str(), O_WRONLY | kOutputFlags);
  if (fd < 0) throw OutputOpenFailure(output, errno);
  return Opened(fd, Open::ForWritingOnly, output);
}

// A regular file that is there is looked at through a read-only
// descriptor, and opened for writing only once the guard let it through
// (OpenForWriting). One that may be written but not read is opened for
// writing only, and only where stat says it is empty: nothing can show
// that one which holds bytes holds no score, so it is refused unopened
// (the guard checks the size again on the descriptor). nullptr where the
// name leads nowhere by now.
std::unique_ptr<OpenedOutput> OpenExistingOutput(const NativeName& output,
                                                 const struct stat& info) {
  const std::string& name = output.Units();
  const int look = OpenToLookAt(name.c_str());
  if (look >= 0) {
    std::unique_ptr<OpenedOutput> opened =
        Opened(look, Open::ToLookAt, output);
    if (opened->WhatOpened() != OpenedOutput::Kind::Stream) return opened;
    return OpenStreamOutput(output);
  }
  if (errno == ENOENT) return nullptr;
  if (errno != EACCES && errno != EPERM) throw OutputOpenFailure(output, errno);
  if (info.st_size != 0) throw EInOutError(io_code::AccessDenied);
  const int fd = OpenRetrying(name.c_str(), O_WRONLY | kOutputFlags);
  if (fd < 0) throw OutputOpenFailure(output, errno);
  return Opened(fd, Open::ForWritingOnly, output);
}

// A name that does not exist yet is created by an open that fails should
// the name exist by then; nullptr then. The usual permissions apply.
std::unique_ptr<OpenedOutput> CreateOutput(const NativeName& output) {
  const int fd = OpenRetrying(output.Units().c_str(),
                              O_RDWR | O_CREAT | O_EXCL | kOutputFlags, 0666);
  if (fd >= 0) return Opened(fd, Open::Made, output);
  if (errno != EEXIST) throw OutputOpenFailure(output, errno);
  return nullptr;
}

// A name that keeps changing between the look and the open (a link that
// leads nowhere is one: it exists, yet stat finds nothing) is at last
// opened as a shell's "<>" would, for both: the guard still reads it before
// a byte goes to it.
std::unique_ptr<OpenedOutput> OpenWhateverIsThere(const NativeName& output) {
  const int fd =
      OpenRetrying(output.Units().c_str(), O_RDWR | O_CREAT | kOutputFlags,
                   0666);
  if (fd < 0) throw OutputOpenFailure(output, errno);
  return Opened(fd, Open::ForBoth, output);
}

}  // namespace

// Which open to make is told by a look at the name, but what was opened is
// told by its descriptor alone (see FdOpenedOutput).
std::unique_ptr<OpenedOutput> OpenOutput(const NativeName& output) {
  struct stat info;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<OpenedOutput> opened;
    if (stat(output.Units().c_str(), &info) != 0) {
      opened = CreateOutput(output);
    } else if (!S_ISREG(info.st_mode)) {
      opened = OpenStreamOutput(output);
    } else {
      opened = OpenExistingOutput(output, info);
    }
    if (opened) return opened;
  }
  return OpenWhateverIsThere(output);
}

}  // namespace clefdex::platform
