// The POSIX implementation of the platform layer: Linux, macOS, the BSDs.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/platform.h"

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
      return EInOutError(err, "I/O error " + std::to_string(err));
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

// Opened without waiting: a FIFO with no writer or a device named *.mus
// must not stop the run, and must not become the controlling terminal.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// One read from an open descriptor. For a regular file a short count means
// the end of the file, so one call is enough; a pipe or device gives what it
// has now and is never waited for.
std::size_t ReadOnce(int fd, std::span<unsigned char> buffer) {
  for (;;) {
    ssize_t count = read(fd, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return static_cast<std::size_t>(-1);
  }
}

std::size_t ReadAndClose(int fd, std::span<unsigned char> buffer) {
  if (fd < 0) throw ErrorFromErrno(errno, Operation::Read);
  std::size_t count = ReadOnce(fd, buffer);
  int readErrno = errno;
  close(fd);  // Read-only: nothing is lost if closing fails.
  if (count == static_cast<std::size_t>(-1)) {
    throw ErrorFromErrno(readErrno, Operation::Read);
  }
  return count;
}

// A file, pipe, device or terminal on a descriptor.
class FdDevice : public Device {
 public:
  FdDevice(int fd, bool closeOnClose)
      : fd_(fd), closeOnClose_(closeOnClose), isTerminal_(isatty(fd) == 1) {}

  ~FdDevice() override {
    if (closeOnClose_ && fd_ >= 0) close(fd_);
  }

  // A standard output that another process set non-blocking refuses bytes
  // while its reader is behind (EAGAIN): that is waited out, not taken for a
  // failure.
  std::size_t Write(const char* data, std::size_t size) override {
    for (;;) {
      ssize_t written = write(fd_, data, size);
      if (written >= 0) return static_cast<std::size_t>(written);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        throw ErrorFromErrno(errno, Operation::Write);
      }
      WaitUntilWritable();
    }
  }

  // Standard output stays open for the failure report; what matters there
  // is that everything was written, which Write has checked.
  void Close() override {
    if (!closeOnClose_) return;
    int fd = std::exchange(fd_, -1);
    if (close(fd) != 0 && errno != EINTR) {
      throw ErrorFromErrno(errno, Operation::Write);
    }
  }

  bool IsTerminal() const override { return isTerminal_; }

  bool SharesScreenWith(const Device& other) const override {
    const auto* terminal = dynamic_cast<const FdDevice*>(&other);
    return isTerminal_ && terminal && terminal->isTerminal_ &&
           SameTerminal(fd_, terminal->fd_);
  }

 private:
  // The same device number is the same terminal. /dev/tty has a number of
  // its own, yet it is the controlling terminal: two descriptors that both
  // are the process's controlling terminal (tcgetsid answers only for
  // that) are the same one, since a session has only one.
  static bool SameTerminal(int fd, int otherFd) {
    struct stat info, otherInfo;
    if (fstat(fd, &info) == 0 && fstat(otherFd, &otherInfo) == 0 &&
        info.st_rdev == otherInfo.st_rdev) {
      return true;
    }
    pid_t session = tcgetsid(fd);
    return session != -1 && session == tcgetsid(otherFd);
  }

  void WaitUntilWritable() const {
    pollfd ready{fd_, POLLOUT, 0};
    while (poll(&ready, 1, -1) < 0) {
      if (errno != EINTR) throw ErrorFromErrno(errno, Operation::Write);
    }
  }

  int fd_;
  bool closeOnClose_;
  bool isTerminal_;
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
    // The lower ones are open by now, so open() returns `fd` itself.
    int taken = open("/dev/null", O_RDONLY);
    if (taken < 0) taken = open("/", O_RDONLY | O_DIRECTORY);
    if (taken != fd) _exit(EXIT_FAILURE);  // No descriptor left to run with.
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

std::vector<std::string> CommandLineParameters() {
  std::vector<std::string> parameters;
  for (int i = 1; i < g_argc; ++i) parameters.emplace_back(g_argv[i]);
  return parameters;
}

std::string ModuleName() {
  std::string path = g_argc > 0 && g_argv[0] ? g_argv[0] : "clefdex";
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::unique_ptr<Device> StandardOutput() {
  return std::make_unique<FdDevice>(STDOUT_FILENO, false);
}

std::unique_ptr<Device> StandardError() {
  return std::make_unique<FdDevice>(STDERR_FILENO, false);
}

// Here the console is the standard output, so entries and messages under
// "con" keep the order they were made in.
bool ConsoleIsStandardOutput() { return true; }

std::unique_ptr<Device> CreateOutput(const std::string& name) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw ErrorFromErrno(errno, Operation::Create);
  return std::make_unique<FdDevice>(fd, true);
}

std::size_t ReadFilePrefix(const std::string& path,
                           std::span<unsigned char> buffer) {
  return ReadAndClose(open(path.c_str(), kReadFlags), buffer);
}

struct ScoreFolder::Search {
  DIR* dir = nullptr;
};

ScoreFolder::ScoreFolder(const std::string& dir)
    : dir_(dir), search_(std::make_unique<Search>()) {
  search_->dir = opendir(dir.c_str());
}

ScoreFolder::~ScoreFolder() {
  if (search_->dir) closedir(search_->dir);
}

bool ScoreFolder::NextMatch(std::string& name) {
  if (!search_->dir) return false;
  while (const dirent* entry = readdir(search_->dir)) {
    if (IsScoreName(entry->d_name)) {
      name.assign(entry->d_name);
      return true;
    }
  }
  return false;
}

// Relative to the open directory: the same file as dir + "/" + name, found
// without walking the directory's path again for every match.
std::size_t ScoreFolder::ReadPrefix(const std::string& name,
                                    std::span<unsigned char> buffer) const {
  if (!search_->dir) {
    return ReadFilePrefix(dir_ + "/" + name, buffer);
  }
  return ReadAndClose(openat(dirfd(search_->dir), name.c_str(), kReadFlags),
                      buffer);
}

}  // namespace clefdex::platform
