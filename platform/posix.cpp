// The POSIX implementation of the platform layer: Linux, macOS, the BSDs.

// A directory entry's type (d_type, DT_*) is no part of POSIX, and
// O_DIRECTORY only of its 2008 edition: the C libraries show them unless a
// stricter standard is asked for (_POSIX_C_SOURCE), which these bring back:
// glibc and musl by _DEFAULT_SOURCE, macOS by _DARWIN_C_SOURCE. The BSDs
// show them by default.
#ifndef _DEFAULT_SOURCE
#define _DEFAULT_SOURCE 1
#endif
#ifndef _DARWIN_C_SOURCE
#define _DARWIN_C_SOURCE 1
#endif

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "platform/locale_name.h"
#include "platform/platform.h"
#include "platform/folder.h"
#include "platform/thread.h"

namespace clefdex::platform {

namespace {

int g_argc = 0;
char** g_argv = nullptr;

// What an operation was doing when it failed: a missing path means
// "File not found" when reading, but "Invalid filename" (the folder is
// missing) when creating.
enum class Operation { Read, Create, Write };

// errno to the tool's failure codes. Every errno not named here is reported
// with its own number, as "I/O error N" (N the errno value of this system,
// e.g. 40 for ELOOP on Linux), so a user can look it up.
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
      return EInOutError(io_code::DiskFull);
    default:
      return NumberedIoError(err);
  }
}

// Matches "*.mus" in any ASCII letter case. Only the name's last four
// characters count; "song.musx" has no short name here and does not match.
bool IsScoreName(const char* name) {
  std::size_t length = std::strlen(name);
  if (length < 4) return false;
  const char* ext = name + length - 4;
  return ext[0] == '.' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 'u' &&
         (ext[3] | 0x20) == 's';
}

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

// What an interrupt is to blank before the process ends by it: the first
// g_blankColumns columns of the row on the terminal g_blankFd. The handler
// reads nothing else, and writes bytes that never change.
volatile sig_atomic_t g_blankFd = -1;
volatile sig_atomic_t g_blankColumns = 0;

// A carriage return, then as many blanks as are ever asked for.
struct BlankRow {
  char bytes[1 + kMaxBlankOnInterrupt];
  constexpr BlankRow() : bytes() {
    bytes[0] = '\r';
    for (std::size_t i = 1; i < sizeof bytes; ++i) bytes[i] = ' ';
  }
};
constexpr BlankRow kBlankRow;

// Only write(2) on the way: a signal handler, and a report made when memory
// has run out, may call nothing that takes a lock or allocates. A terminal
// that refuses the bytes is not waited for.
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

// The signal that is ending the process, for the watchdog below.
volatile sig_atomic_t g_endingSignal = 0;

// A terminal whose output is stopped (XOFF, tcflow) takes no bytes, and a
// write to it waits until output resumes: a second after the interrupt this
// ends the process by its signal all the same. That signal is blocked while
// its own handler runs, so once its default action is back it is raised
// and unblocked here, and delivered at once. Only async-signal-safe calls.
extern "C" void EndWithoutBlanking(int) {
  const int signal = g_endingSignal;
  ::signal(signal, SIG_DFL);
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, signal);
  raise(signal);
  sigprocmask(SIG_UNBLOCK, &ending, nullptr);
}

// Blanks the first g_blankColumns columns of the row, and goes back to its
// start.
void BlankRowInHandler() {
  const int columns = g_blankColumns;
  if (columns <= 0) return;
  WriteInHandler(g_blankFd, kBlankRow.bytes,
                 static_cast<std::size_t>(columns) + 1);
  WriteInHandler(g_blankFd, "\r", 1);
}

// Blanks the row, then ends the process by the same signal, with its
// default action, so that the shell sees it as for any program (status
// 128 + the signal's number). The signal stays blocked until the handler
// returns, and then ends the process. The alarm bounds the blanking: it
// may not wait for a stopped terminal for ever.
extern "C" void BlankAndEnd(int signal) {
  g_endingSignal = signal;
  if (g_blankColumns > 0) alarm(1);
  BlankRowInHandler();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// The row that was last drawn, to be drawn again when the process goes on
// after a stop: two rooms, so that the one the handler may read is never
// the one being filled. g_shownRoom is the room to read, or -1 for none.
struct ShownRow {
  char bytes[1 + kMaxBlankOnInterrupt];
  std::size_t size;
};
ShownRow g_shownRows[2];
volatile sig_atomic_t g_shownRoom = -1;

// Blanks the row and stops the process, as SIGTSTP would (the terminal's
// Ctrl-Z): its default action, with the signal let through for the moment.
// The process stops inside the raise; once continued (SIGCONT, whose
// handler draws the row again), the handler is put back for the next stop.
extern "C" void BlankAndStop(int signal) {
  const int savedErrno = errno;
  BlankRowInHandler();
  struct sigaction own {};
  sigaction(signal, nullptr, &own);
  ::signal(signal, SIG_DFL);
  sigset_t stopping, before;
  sigemptyset(&stopping);
  sigaddset(&stopping, signal);
  raise(signal);
  sigprocmask(SIG_UNBLOCK, &stopping, &before);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(signal, &own, nullptr);
  errno = savedErrno;
}

// The process goes on after a stop: the row that was shown before it is
// drawn again.
extern "C" void DrawRowAgain(int) {
  const int savedErrno = errno;
  const int room = g_shownRoom;
  if (room >= 0 && g_blankColumns > 0) {
    WriteInHandler(g_blankFd, g_shownRows[room].bytes,
                   g_shownRows[room].size);
  }
  errno = savedErrno;
}

// `handler` for `signal`, unless the process was started to ignore it.
void CatchUnlessIgnored(int signal, const struct sigaction& action) {
  struct sigaction old {};
  if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    sigaction(signal, &action, nullptr);
  }
}

// Once, for the signals that would end the process now, and for the stop
// of job control and the going on after it. One it was started to ignore
// (nohup ignores SIGHUP, a background job of a script SIGINT, a shell
// without job control SIGTSTP) keeps being ignored.
void CatchInterrupts() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  struct sigaction action {};
  action.sa_handler = BlankAndEnd;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int signal : signals) sigaddset(&action.sa_mask, signal);
  struct sigaction watchdog {};
  watchdog.sa_handler = EndWithoutBlanking;
  sigemptyset(&watchdog.sa_mask);
  sigaction(SIGALRM, &watchdog, nullptr);
  for (int signal : signals) CatchUnlessIgnored(signal, action);
  struct sigaction stop = action;
  stop.sa_handler = BlankAndStop;
  CatchUnlessIgnored(SIGTSTP, stop);
  struct sigaction goOn = action;
  goOn.sa_handler = DrawRowAgain;
  CatchUnlessIgnored(SIGCONT, goOn);
}

// The pipes that pipe(2) makes all live on the system's one pipe file
// system (Linux's pipefs, the pipe device of the BSDs), so a pipe made for
// the question tells its device number; a FIFO that has a name lives on
// the file system that holds the name. POSIX has no plainer way to tell
// the two apart.
std::optional<bool> IsUnnamedPipeFd(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return std::nullopt;
  if (S_ISSOCK(info.st_mode)) return true;
  if (!S_ISFIFO(info.st_mode)) return false;
  int ends[2];
  if (pipe(ends) != 0) return std::nullopt;
  struct stat made;
  const bool known = fstat(ends[0], &made) == 0;
  close(ends[0]);
  close(ends[1]);
  if (!known) return std::nullopt;
  return made.st_dev == info.st_dev;
}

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

// A failed close may be the first sign that written bytes were lost (NFS
// reports a failed write back there). EINTR is such a failure too: the
// descriptor is gone, and whether its data reached the file is unknown.
void CloseWritten(int fd) {
  if (close(fd) != 0) throw ErrorFromErrno(errno, Operation::Write);
}

// A file, pipe, device or terminal on a descriptor.
class FdDevice : public Device {
 public:
  enum class Kind { OwnFile, StandardStream };

  FdDevice(int fd, Kind kind)
      : fd_(fd),
        kind_(kind),
        isTerminal_(isatty(fd) == 1),
        charset_(isTerminal_ ? UserLocaleCharset() : Charset::EightBit) {}

  ~FdDevice() override {
    if (kind_ == Kind::OwnFile && fd_ >= 0) close(fd_);
  }

  // A standard output that another process set non-blocking refuses bytes
  // while its reader is behind (EAGAIN): that is waited out, not taken for a
  // failure.
  std::size_t Write(const char* data, std::size_t size) override {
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
  void Close() override {
    if (kind_ == Kind::OwnFile) {
      if (fd_ >= 0) CloseWritten(std::exchange(fd_, -1));
    } else if (wrote_) {
      int copy = dup(fd_);
      if (copy >= 0) CloseWritten(copy);
    }
  }

  bool IsTerminal() const override { return isTerminal_; }
  Charset TerminalCharset() const { return charset_; }
  int Descriptor() const { return fd_; }

 private:
  void WaitUntilWritable() const {
    pollfd ready{fd_, POLLOUT, 0};
    while (poll(&ready, 1, -1) < 0) {
      if (errno != EINTR) throw ErrorFromErrno(errno, Operation::Write);
    }
  }

  int fd_;
  Kind kind_;
  bool isTerminal_;
  Charset charset_;
  bool wrote_ = false;
};

// The same device number is the same terminal. /dev/tty has a number of
// its own, yet it is the controlling terminal: two descriptors that both
// are the process's controlling terminal (tcgetsid answers only for
// that) are the same one, since a session has only one.
bool SameTerminal(int fd, int otherFd) {
  struct stat info, otherInfo;
  if (fstat(fd, &info) == 0 && fstat(otherFd, &otherInfo) == 0 &&
      info.st_rdev == otherInfo.st_rdev) {
    return true;
  }
  pid_t session = tcgetsid(fd);
  return session != -1 && session == tcgetsid(otherFd);
}

// `device` where it is a terminal on a descriptor of this layer's own.
const FdDevice* AsTerminal(const Device& device) {
  const auto* fdDevice = dynamic_cast<const FdDevice*>(&device);
  return fdDevice && fdDevice->IsTerminal() ? fdDevice : nullptr;
}

std::unique_ptr<Device> OwnFileDevice(UniqueFd& fd) {
  auto device = std::make_unique<FdDevice>(fd.Get(), FdDevice::Kind::OwnFile);
  fd.Release();
  return device;
}

// open(), tried again when a signal interrupted it (opening a FIFO waits
// for its reader, and a handled signal such as a change of the terminal's
// size may come meanwhile).
int OpenRetrying(const char* name, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = open(name, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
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

#if defined(O_NOATIME)
constexpr int kLeaveAccessTime = O_NOATIME;
#else
constexpr int kLeaveAccessTime = 0;
#endif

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
    /// Open for reading and writing: made by this open, or taken as it is
    /// where the name would not hold still to be looked at first.
    ForBoth,
    /// Found there, and open for reading only, until OpenForWriting.
    ToLookAt,
    /// Found there and refusing to be read, or a FIFO or device: open for
    /// writing only.
    ForWritingOnly,
  };

  FdOpenedOutput(UniqueFd& fd, Open open, std::string name = {})
      : fd_(fd.Get()), owned_(fd.Release()), name_(std::move(name)) {
    Examine();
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
  bool writesAtEnd_ = false;
  bool mayHideBytes_ = false;
  bool writeOpenPending_ = false;
};

// A standard descriptor (0, 1 or 2) that the process was started without
// would be handed out by the next open(): the output file would then become
// the standard output, and the messages and the failure report would land
// in the table of contents. Each missing one is taken by a read-only
// descriptor instead, so that a write to it fails with EBADF just as a write
// to the closed descriptor would have: the run still ends with status 1 when
// a line meant for a standard output that is not there cannot be written.
void OccupyStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open by now, so open() returns `fd` itself. A
    // higher one means `fd` was open after all (the check failed for some
    // other reason), and is given back.
    int taken = open("/dev/null", O_RDONLY);
    if (taken < 0) taken = open("/", O_RDONLY | O_DIRECTORY);
    if (taken > fd) close(taken);
    if (taken < 0) _exit(EXIT_FAILURE);  // No descriptor left to run with.
  }
}

}  // namespace

void StartProcess(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  OccupyStandardDescriptors();
  // A reader that went away must show as a failed write (EPIPE) that ends
  // the run with status 1, not as a silent death by signal; so must an
  // output that grows past the file size limit (EFBIG, not SIGXFSZ).
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// A crash here is a signal (SIGSEGV, SIGBUS): its default action, a core
// dump where the system keeps one, tells more than a report could.
void ReportCrashes(CrashReport, int) {}

// Names are bytes here: a name's native form is its text.
NativeName NativeNameOf(std::string_view text) {
  return NativeName(std::string(text));
}

std::vector<Parameter> CommandLineParameters() {
  std::vector<Parameter> parameters;
  for (int i = 1; i < g_argc; ++i) {
    parameters.push_back({g_argv[i], NativeNameOf(g_argv[i])});
  }
  return parameters;
}

char PathSeparator() { return '/'; }

// The name the program was started by, without its directory; a starter
// may give none at all (an empty argv[0]), and the report then names the
// program itself.
std::string_view ModuleName() noexcept {
  const std::string_view path = g_argc > 0 && g_argv[0] ? g_argv[0] : "";
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.empty() ? "clefdex" : name;
}

// Bytes are bytes here: a template is walked one byte at a time.
LeadBytes SystemLeadBytes() { return {}; }

bool IsDirectory(const NativeName& path) {
  struct stat info;
  return stat(path.Units().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::unique_ptr<Device> StandardOutput() {
  return std::make_unique<FdDevice>(STDOUT_FILENO,
                                    FdDevice::Kind::StandardStream);
}

std::unique_ptr<Device> StandardError() {
  return std::make_unique<FdDevice>(STDERR_FILENO,
                                    FdDevice::Kind::StandardStream);
}

Charset TerminalCharset(const Device& terminal) {
  const FdDevice* fdTerminal = AsTerminal(terminal);
  return fdTerminal ? fdTerminal->TerminalCharset() : Charset::EightBit;
}

// A terminal here takes the bytes of the user's locale as they are.
void AppendSystemTextAsUtf8(std::string_view text, std::string& utf8) {
  utf8.append(text);
}

std::size_t TerminalColumns(const Device& terminal) {
  const FdDevice* fdTerminal = AsTerminal(terminal);
  winsize size{};
  return fdTerminal && ioctl(fdTerminal->Descriptor(), TIOCGWINSZ, &size) == 0
             ? size.ws_col
             : 0;
}

bool ShareScreen(const Device& one, const Device& other) {
  const FdDevice* terminal = AsTerminal(one);
  const FdDevice* otherTerminal = AsTerminal(other);
  return terminal && otherTerminal &&
         SameTerminal(terminal->Descriptor(), otherTerminal->Descriptor());
}

std::optional<bool> IsUnnamedPipe(const Device& device) {
  const auto* fdDevice = dynamic_cast<const FdDevice*>(&device);
  if (!fdDevice) return false;
  return IsUnnamedPipeFd(fdDevice->Descriptor());
}

// The descriptor is set before the count, which the handler reads first.
void BlankRowOnInterrupt(const Device& terminal, std::size_t columns) {
  const FdDevice* fdTerminal = AsTerminal(terminal);
  if (!fdTerminal) columns = 0;
  if (columns > 0) {
    CatchInterrupts();
    g_blankFd = fdTerminal->Descriptor();
  }
  g_blankColumns =
      static_cast<sig_atomic_t>(std::min(columns, kMaxBlankOnInterrupt));
}

// The room the handler does not read is filled, then handed to it.
void DrawRowAgainAfterStop(std::string_view row) {
  if (row.empty()) {
    g_shownRoom = -1;
    return;
  }
  const int room = g_shownRoom == 0 ? 1 : 0;
  ShownRow& shown = g_shownRows[room];
  shown.size = std::min(row.size(), sizeof shown.bytes);
  std::copy_n(row.data(), shown.size, shown.bytes);
  g_shownRoom = room;
}

std::unique_ptr<OpenedOutput> OpenStandardStream(StandardStream stream) {
  return std::make_unique<FdOpenedOutput>(stream);
}

void WriteToStream(StandardStream stream, std::string_view bytes) noexcept {
  WriteInHandler(stream == StandardStream::Output ? STDOUT_FILENO
                                                  : STDERR_FILENO,
                 bytes.data(), bytes.size());
}

bool IsClosedPipe(const EInOutError& failure) {
  return failure.Code() == EPIPE;
}

// Here the console is the standard output, so entries and messages under
// "con" keep the order they were made in.
std::unique_ptr<OpenedOutput> OpenConsole() { return nullptr; }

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
                                     std::string name = {}) {
  UniqueFd opened(fd);
  return std::make_unique<FdOpenedOutput>(opened, open, std::move(name));
}

// A FIFO or device is opened for writing only, as a shell's redirection
// would: a FIFO's writer would lose its bytes to a read, and a device may
// act on being opened for reading.
std::unique_ptr<OpenedOutput> OpenStreamOutput(const NativeName& output) {
  const int fd =
      OpenRetrying(output.Units().c_str(), O_WRONLY | kOutputFlags);
  if (fd < 0) throw OutputOpenFailure(output, errno);
  return Opened(fd, Open::ForWritingOnly);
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
    std::unique_ptr<OpenedOutput> opened = Opened(look, Open::ToLookAt, name);
    if (opened->WhatOpened() != OpenedOutput::Kind::Stream) return opened;
    return OpenStreamOutput(output);
  }
  if (errno == ENOENT) return nullptr;
  if (errno != EACCES && errno != EPERM) throw OutputOpenFailure(output, errno);
  if (info.st_size != 0) throw EInOutError(io_code::AccessDenied);
  const int fd = OpenRetrying(name.c_str(), O_WRONLY | kOutputFlags);
  if (fd < 0) throw OutputOpenFailure(output, errno);
  return Opened(fd, Open::ForWritingOnly);
}

// A name that does not exist yet is created by an open that fails should
// the name exist by then; nullptr then. The usual permissions apply.
std::unique_ptr<OpenedOutput> CreateOutput(const NativeName& output) {
  const int fd = OpenRetrying(output.Units().c_str(),
                              O_RDWR | O_CREAT | O_EXCL | kOutputFlags, 0666);
  if (fd >= 0) return Opened(fd, Open::ForBoth);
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
  return Opened(fd, Open::ForBoth);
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

EInOutError ReadError(int error) {
  return ErrorFromErrno(error, Operation::Read);
}

bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

namespace {

// A match is opened read-only, without waiting (a FIFO put in a score's
// place must not stop the run) and never as the controlling terminal.
constexpr int kMatchOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A match is opened without its access time being touched
// (kLeaveAccessTime): reading a score's first bytes for a table of contents
// is not a use of the score. The kernel allows it only on the owner's own
// files (and to CAP_FOWNER); a file of someone else's is opened again
// without it, that file alone.

// A read that the system interrupts (EINTR) or refuses as one that would
// wait (EAGAIN) is tried again, up to this many times in a row, then
// reported.
constexpr int kReadAttempts = 8;

int OpenMatch(int dirFd, const char* name, int flags) {
  const int fd = openat(dirFd, name, flags | kLeaveAccessTime);
  if (fd >= 0 || errno != EPERM || kLeaveAccessTime == 0) return fd;
  return openat(dirFd, name, flags);
}

MatchRead Failed(int error) {
  return {.result = MatchRead::Result::Failed, .error = error};
}

constexpr MatchRead kNotAFile{.result = MatchRead::Result::NotAFile};

// A socket cannot be opened (ENXIO), nor can a device without its driver.
MatchRead OpenFailed(int error) {
  return error == ENXIO ? kNotAFile : Failed(error);
}

// What fstat says of the opened match: nullopt for a regular file, to be
// read; a folder fails as reading it would (EISDIR); anything else is no
// file at all.
std::optional<MatchRead> UnlessRegular(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return Failed(errno);
  if (S_ISREG(info.st_mode)) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return Failed(EISDIR);
  return kNotAFile;
}

// Reads from the file's start until `buffer` is full or a read gives 0
// bytes, whatever size the file claims (a direct-I/O file may claim 0). A
// local file gives it all at once; a network or FUSE file system may give
// less. pread asks for an offset, which a FIFO, socket or terminal refuses
// (ESPIPE) before it gives a byte away; a match not yet known to be
// regular is then looked at, and a regular file that cannot seek (a
// streaming file system's) is read with read().
MatchRead ReadFromStart(int fd, std::span<unsigned char> buffer,
                        bool knownRegular) {
  bool positioned = true;
  int attempts = 0;
  std::size_t total = 0;
  while (total < buffer.size()) {
    unsigned char* at = buffer.data() + total;
    const std::size_t room = buffer.size() - total;
    const ssize_t count = positioned
                              ? pread(fd, at, room, static_cast<off_t>(total))
                              : read(fd, at, room);
    if (count > 0) {
      total += static_cast<std::size_t>(count);
      attempts = 0;
    } else if (count == 0) {
      break;
    } else if (errno == ESPIPE && positioned && total == 0) {
      if (!knownRegular) {
        if (auto other = UnlessRegular(fd)) return *other;
      }
      positioned = false;
    } else if ((errno != EINTR && errno != EAGAIN) ||
               ++attempts == kReadAttempts) {
      return Failed(errno);
    }
  }
  return {.result = MatchRead::Result::Read, .count = total};
}

// Whether a name that may lead anywhere (a link, an entry of a file system
// that does not type its entries) leads to a regular file or a folder, or
// nowhere: a link that leads nowhere is opened, so that its open reports
// why. A device is never opened: opening one may act by itself (a tape
// rewinds, a watchdog arms).
bool MayBeOpened(int dirFd, const char* name) {
  struct stat target;
  if (fstatat(dirFd, name, &target, 0) != 0) return true;
  return S_ISREG(target.st_mode) || S_ISDIR(target.st_mode);
}

// A match opened following links, told apart by its descriptor, and read
// where it is a regular file.
MatchRead ReadChecked(int dirFd, const char* name,
                      std::span<unsigned char> buffer) {
  const int fd = OpenMatch(dirFd, name, kMatchOpenFlags);
  if (fd < 0) return OpenFailed(errno);
  std::optional<MatchRead> read = UnlessRegular(fd);
  if (!read) read = ReadFromStart(fd, buffer, true);
  close(fd);  // Read-only: nothing is lost if closing fails.
  return *read;
}

// A match that may lead anywhere is looked at first.
MatchRead ReadUntyped(int dirFd, const char* name,
                      std::span<unsigned char> buffer) {
  if (!MayBeOpened(dirFd, name)) return kNotAFile;
  return ReadChecked(dirFd, name, buffer);
}

// A match the listing called a regular file costs an open, a read and a
// close. Between the listing and the open, a user without privilege can
// put only a FIFO, a socket or a link in its place: the socket fails the
// open (ENXIO), the FIFO fails the read at an offset (ESPIPE), and the
// link fails the open without following (ELOOP), and is then treated as
// any link is.
MatchRead ReadListedFile(int dirFd, const char* name,
                         std::span<unsigned char> buffer) {
  const int fd = OpenMatch(dirFd, name, kMatchOpenFlags | O_NOFOLLOW);
  if (fd < 0) {
    return errno == ELOOP ? ReadUntyped(dirFd, name, buffer)
                          : OpenFailed(errno);
  }
  const MatchRead read = ReadFromStart(fd, buffer, false);
  close(fd);
  return read;
}

ListingStart StartOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ListingStart::NoSuchFolder;
    case EACCES:
    case EPERM:
      return ListingStart::Denied;
    default:
      return ListingStart::Failed;
  }
}

}  // namespace

struct FolderListing::Folder {
  DIR* dir = nullptr;
};

FolderListing::FolderListing(const NativeName& dir)
    : folder_(std::make_unique<Folder>()) {
  folder_->dir = opendir(dir.Units().c_str());
  if (folder_->dir) {
    start_ = ListingStart::Listed;
  } else {
    startError_ = errno;
    start_ = StartOf(startError_);
  }
}

FolderListing::~FolderListing() {
  if (folder_->dir) closedir(folder_->dir);
}

// The type comes with the entry, without a system call of its own.
// readdir tells the end of the folder from a failure only by errno.
bool FolderListing::Next(ListedMatch& match) {
  if (!folder_->dir) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder_->dir);
    if (!entry) {
      if (errno != 0) throw ReadError(errno);
      return false;
    }
    if (!IsScoreName(entry->d_name)) continue;
    match.name.assign(entry->d_name);
    match.units.assign(entry->d_name);
    switch (entry->d_type) {
      case DT_REG: match.type = ListedType::File; break;
      case DT_DIR: match.type = ListedType::Directory; break;
      case DT_LNK:
      case DT_UNKNOWN: match.type = ListedType::Unknown; break;
      default: match.type = ListedType::Special; break;
    }
    return true;
  }
}

// Relative to the open folder: the same file as dir + "/" + name, found
// without walking the folder's path again for every match.
MatchRead FolderListing::Read(const ListedMatch& match,
                              std::span<unsigned char> buffer) const noexcept {
  const int dirFd = dirfd(folder_->dir);
  const char* name = match.units.c_str();
  switch (match.type) {
    case ListedType::File:
      return ReadListedFile(dirFd, name, buffer);
    case ListedType::Special:
      return kNotAFile;
    case ListedType::Directory:
      return ReadChecked(dirFd, name, buffer);
    case ListedType::Unknown:
      break;
  }
  return ReadUntyped(dirFd, name, buffer);
}

namespace {

// Small: a reader's thread only opens, reads into a buffer of its caller's
// and closes.
constexpr std::size_t kThreadStack = 256 * 1024;

struct ThreadStart {
  void (*run)(void*);
  void* argument;
};

extern "C" void* RunThread(void* start) {
  const ThreadStart begun = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  begun.run(begun.argument);
  return nullptr;
}

}  // namespace

struct StartedThread {
  pthread_t thread;
};

// A new thread inherits its maker's signal mask: every signal is blocked
// while it is made, and then again in the maker only as before.
StartedThread* StartThread(void (*run)(void*), void* argument) noexcept {
  auto* started = new (std::nothrow) StartedThread{};
  auto* start = new (std::nothrow) ThreadStart{run, argument};
  pthread_attr_t attributes;
  if (!started || !start || pthread_attr_init(&attributes) != 0) {
    delete started;
    delete start;
    return nullptr;
  }
  pthread_attr_setstacksize(
      &attributes, std::max<std::size_t>(kThreadStack, PTHREAD_STACK_MIN));
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const bool made =
      pthread_create(&started->thread, &attributes, RunThread, start) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (!made) {
    delete started;
    delete start;
    return nullptr;
  }
  return started;
}

void JoinThread(StartedThread* thread) noexcept {
  pthread_join(thread->thread, nullptr);
  delete thread;
}

void DetachThread(StartedThread* thread) noexcept {
  pthread_detach(thread->thread);
  delete thread;
}

}  // namespace clefdex::platform
