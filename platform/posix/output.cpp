// The POSIX outputs: standard output and standard error, and the table's
// output, opened once and examined through what was opened.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/folder.h"
#include "platform/score_name.h"
#include "platform/output.h"
#include "platform/posix/posix.h"

namespace clefdex::platform {

namespace {

using posix::ErrorFromErrno;
using posix::FdDevice;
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

// The path `name` leads to, through every link; empty where it leads
// nowhere the system can tell.
std::string ResolvedPath(const std::string& name) {
  char path[PATH_MAX];
  return realpath(name.c_str(), path) ? std::string(path) : std::string();
}

// The name given, and the one the file goes by where a link led to it.
bool HasScoreName(const NativeName& output, const std::string& path) {
  return IsScoreName(BareName(output.Units())) ||
         IsScoreName(BareName(path));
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

// The facts of a regular file that reads through `readFd`: its size, as
// fstat told it, and its start. A failed read leaves the refusal it earns;
// `mayHideBytes` tells that a file read as empty is read once more past the
// size the kernel keeps (one that was there before this run).
void ReadStartInto(FileFacts& facts, int readFd, const struct stat& info,
                   bool mayHideBytes) {
  try {
    facts.startCount = ReadOnce(readFd, facts.start);
    if (facts.startCount == 0 && mayHideBytes && info.st_size == 0) {
      facts.startCount = ReadPastCachedSize(readFd, info, facts.start);
    }
  } catch (const EInOutError& failure) {
    facts.failure = failure;
  }
}

struct stat StatOf(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) throw ErrorFromErrno(errno, Operation::Create);
  return info;
}

void KeepIdentity(ExaminedOutput& examined, const struct stat& info) {
  examined.held.identity = {static_cast<std::uint64_t>(info.st_dev),
                            static_cast<std::uint64_t>(info.st_ino)};
}

bool HasIdentity(const ExaminedOutput& examined, const struct stat& info) {
  return examined.held.identity[0] == static_cast<std::uint64_t>(info.st_dev) &&
         examined.held.identity[1] == static_cast<std::uint64_t>(info.st_ino);
}

// Standard output or standard error. The file is read through a read-only
// reopen of it, which leaves its access time alone where the system allows
// that; where there is none, through the stream's own descriptor unless
// that was opened for writing only (">", ">>"). Appending, or a position
// past the start, means that what is written goes after the bytes already
// there.
ExaminedOutput ExamineStandardStream(StandardStream stream) {
  const int fd =
      stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
  ExaminedOutput examined;
  examined.held.place = stream == StandardStream::Output
                            ? OutputPlace::Kind::StandardOutput
                            : OutputPlace::Kind::StandardError;
  examined.held.handle = HeldHandle(fd, false);
  const struct stat info = StatOf(fd);
  FileFacts& facts = examined.facts.opened;
  facts.kind = FileFacts::Kind::Stream;
  if (!S_ISREG(info.st_mode)) return examined;
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1) throw ErrorFromErrno(errno, Operation::Write);
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position == -1) throw ErrorFromErrno(errno, Operation::Write);
  examined.facts.writesAtEnd = (flags & O_APPEND) != 0 || position > 0;
  facts.size = static_cast<std::uint64_t>(info.st_size);
  UniqueFd reopened(ReopenForReading(fd, info));
  int readFd = reopened.Get();
  if (readFd < 0 && (flags & O_ACCMODE) != O_WRONLY) readFd = fd;
  facts.kind = readFd < 0 ? FileFacts::Kind::WriteOnlyFile
                          : FileFacts::Kind::File;
  if (readFd >= 0) ReadStartInto(facts, readFd, info, true);
  examined.facts.sharesStandardOutput =
      stream == StandardStream::Output || IsStandardOutputFile(info);
  return examined;
}

// A FIFO or device is opened for writing only, as a shell's redirection
// would. Where it has become a regular file meanwhile, it is closed
// unwritten (false): a file is never opened for writing before its check.
bool ExamineStream(const NativeName& output, ExaminedOutput& examined) {
  UniqueFd fd(OpenRetrying(output.Units().c_str(), O_WRONLY | kOutputFlags));
  if (fd.Get() < 0) throw ErrorFromErrno(errno, Operation::Create);
  if (S_ISREG(StatOf(fd.Get()).st_mode)) return false;
  examined.facts.opened.kind = FileFacts::Kind::Stream;
  examined.held.handle = HeldHandle(fd.Release(), true);
  return true;
}

// A regular file that is there is looked at through a read-only
// descriptor. One that may be written but not read is looked at through
// what stat said of it: its size, and the identity that its write open
// must find again. false where the name leads nowhere by now, or to
// something else than a file. The name given is the file's own where it
// was no link when looked at and still leads to the file looked at: only
// otherwise is the system asked what the file goes by.
bool ExamineExisting(const NativeName& output, const struct stat& info,
                     bool isLink, ExaminedOutput& examined) {
  FileFacts& facts = examined.facts.opened;
  UniqueFd look(OpenToLookAt(output.Units().c_str()));
  if (look.Get() < 0) {
    if (errno == ENOENT) return false;
    if (errno != EACCES && errno != EPERM) {
      throw ErrorFromErrno(errno, Operation::Create);
    }
    facts.kind = FileFacts::Kind::WriteOnlyFile;
    facts.size = static_cast<std::uint64_t>(info.st_size);
    facts.hasScoreName = HasScoreName(
        output, isLink ? ResolvedPath(output.Units()) : std::string());
    KeepIdentity(examined, info);
    examined.facts.sharesStandardOutput = IsStandardOutputFile(info);
    return true;
  }
  const struct stat opened = StatOf(look.Get());
  if (!S_ISREG(opened.st_mode)) return false;
  facts.kind = FileFacts::Kind::File;
  facts.size = static_cast<std::uint64_t>(opened.st_size);
  const bool ownName = !isLink && IsSameFile(opened, info);
  facts.hasScoreName =
      HasScoreName(output, ownName ? std::string() : PathOfFile(look.Get()));
  KeepIdentity(examined, opened);
  ReadStartInto(facts, look.Get(), opened, true);
  examined.facts.sharesStandardOutput = IsStandardOutputFile(opened);
  examined.held.handle = HeldHandle(look.Release(), true);
  return true;
}

// What `output` leads to, links followed, in `info`, and whether the name
// itself is a link: one look for a name that is none. false where it leads
// nowhere.
bool LookAtName(const NativeName& output, struct stat& info, bool& isLink) {
  const char* name = output.Units().c_str();
  if (lstat(name, &info) != 0) return false;
  isLink = S_ISLNK(info.st_mode);
  return !isLink || stat(name, &info) == 0;
}

// A name that ends in "/" asks for a folder; one that names none is not
// looked at further. Which look to take is told by a look at the name, but
// what was found is told by the descriptor alone. A name that keeps
// changing, or leads nowhere (a link to nothing: it exists, yet stat finds
// nothing), is left Missing, for the write open to make.
ExaminedOutput ExamineName(const NativeName& output) {
  ExaminedOutput examined;
  examined.held.name = output;
  if (output.Units().ends_with('/') && !IsDirectory(output)) {
    examined.facts.folderFormOfNoFolder = true;
    return examined;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat info;
    bool isLink = false;
    if (!LookAtName(output, info, isLink)) return examined;
    const bool found = S_ISREG(info.st_mode)
                           ? ExamineExisting(output, info, isLink, examined)
                           : ExamineStream(output, examined);
    if (found) return examined;
  }
  return examined;
}

// The name is opened again for writing, and taken only where it still
// leads to the file that was examined, as large as it was where it could
// not be read.
std::unique_ptr<Device> OpenExaminedFile(const ExaminedOutput& examined) {
  const NativeName& output = examined.held.name;
  UniqueFd writer(
      OpenRetrying(output.Units().c_str(), O_WRONLY | kOutputFlags));
  if (writer.Get() < 0) throw ErrorFromErrno(errno, Operation::Create);
  const struct stat info = StatOf(writer.Get());
  const FileFacts& facts = examined.facts.opened;
  const bool unread = facts.kind == FileFacts::Kind::WriteOnlyFile;
  if (!HasIdentity(examined, info) ||
      (unread && static_cast<std::uint64_t>(info.st_size) != facts.size)) {
    throw EInOutError(io_code::AccessDenied);
  }
  return OwnFileDevice(writer);
}

// A name with nothing behind it is made by an open that fails should the
// name exist by then, with the usual permissions. A name that does exist
// by then (a link that leads nowhere is made through, where the system
// follows it) was never examined: it is taken only where it is an empty
// regular file, which holds nothing to lose.
std::unique_ptr<Device> CreateOutput(const NativeName& output) {
  const char* name = output.Units().c_str();
  UniqueFd made(OpenRetrying(name, O_WRONLY | O_CREAT | O_EXCL | kOutputFlags,
                             0666));
  if (made.Get() >= 0) return OwnFileDevice(made);
  if (errno != EEXIST) throw ErrorFromErrno(errno, Operation::Create);
  UniqueFd there(OpenRetrying(
      name, O_WRONLY | O_CREAT | O_NONBLOCK | kOutputFlags, 0666));
  if (there.Get() < 0) throw ErrorFromErrno(errno, Operation::Create);
  const struct stat info = StatOf(there.Get());
  if (!S_ISREG(info.st_mode) || info.st_size != 0) {
    throw EInOutError(io_code::AccessDenied);
  }
  return OwnFileDevice(there);
}

}  // namespace

void HeldHandle::Close() noexcept {
  if (owned_ && value_ >= 0) close(static_cast<int>(Release()));
}

std::unique_ptr<Device> StandardOutput() {
  return std::make_unique<FdDevice>(STDOUT_FILENO,
                                    FdDevice::Kind::StandardStream);
}

std::unique_ptr<Device> StandardError() {
  return std::make_unique<FdDevice>(STDERR_FILENO,
                                    FdDevice::Kind::StandardStream);
}

// The console is standard output itself: it is written through standard
// output, and not examined again.
ExaminedOutput ExamineOutput(const OutputPlace& place) {
  using Place = OutputPlace::Kind;
  if (place.kind == Place::Name) return ExamineName(place.name);
  if (place.kind == Place::StandardError) {
    return ExamineStandardStream(StandardStream::Error);
  }
  if (place.kind == Place::StandardOutput) {
    return ExamineStandardStream(StandardStream::Output);
  }
  ExaminedOutput console;
  console.held.place = Place::StandardOutput;
  console.held.handle = HeldHandle(STDOUT_FILENO, false);
  console.facts.opened.kind = FileFacts::Kind::Stream;
  console.facts.sharesStandardOutput = true;
  return console;
}

// The descriptor that looked is closed once the writer is open.
std::unique_ptr<Device> OpenForWriting(ExaminedOutput&& examined) {
  ExaminedOutput taken = std::move(examined);
  if (taken.held.place != OutputPlace::Kind::Name) {
    return std::make_unique<FdDevice>(static_cast<int>(taken.held.handle.Get()),
                                      FdDevice::Kind::StandardStream);
  }
  switch (taken.facts.opened.kind) {
    case FileFacts::Kind::Missing:
      return CreateOutput(taken.held.name);
    case FileFacts::Kind::Stream: {
      UniqueFd stream(static_cast<int>(taken.held.handle.Release()));
      return OwnFileDevice(stream);
    }
    case FileFacts::Kind::File:
    case FileFacts::Kind::WriteOnlyFile:
      break;
  }
  return OpenExaminedFile(taken);
}

void Empty(const DeviceFacts& device) {
  while (ftruncate(static_cast<int>(device.handle), 0) != 0) {
    if (errno != EINTR) throw ErrorFromErrno(errno, Operation::Write);
  }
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

}  // namespace clefdex::platform
