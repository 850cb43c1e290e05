// Runs the program under test as a child process, on POSIX.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

extern char** environ;

namespace clefdex::testing {

namespace {

struct Channel {
  int readFd = -1;   // what the test reads, -1 if nothing
  int childFd = -1;  // what the child gets
};

Channel MakePipe() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  return {fds[0], fds[1]};
}

// A pseudo-terminal in raw mode, so that the bytes the child writes arrive
// unchanged (no LF to CR LF translation), `columns` wide where that is not 0.
Channel MakeTerminal(unsigned short columns) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) throw std::runtime_error("cannot open pseudo-terminal");
  termios mode;
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  if (columns > 0) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (ioctl(master, TIOCSWINSZ, &size) != 0) {
      throw std::runtime_error("cannot set the terminal's size");
    }
  }
  return {master, slave};
}

Channel MakeStdout(const RunRequest& request) {
  switch (request.stdoutTo) {
    case StdoutTo::Pipe:
      return MakePipe();
    case StdoutTo::Terminal:
      return MakeTerminal(request.terminalColumns);
    case StdoutTo::DevFull:
      return {-1, open("/dev/full", O_WRONLY)};
    case StdoutTo::Closed: {
      Channel channel = MakePipe();
      close(channel.readFd);
      return {-1, channel.childFd};
    }
    case StdoutTo::Absent:
      return {-1, -1};
    case StdoutTo::NonBlockingPipe: {
      // The flag belongs to the pipe's open file, which the child shares.
      Channel channel = MakePipe();
      fcntl(channel.childFd, F_SETFL, O_NONBLOCK);
      return channel;
    }
    case StdoutTo::File: {
      const int mode = request.readWriteStdoutFile  ? O_RDWR
                       : request.appendToStdoutFile ? O_WRONLY | O_APPEND
                                                    : O_WRONLY | O_TRUNC;
      int fd = open((request.cwd / request.stdoutFile).c_str(),
                    O_CREAT | mode, 0666);
      if (fd < 0) throw std::runtime_error("cannot open the stdout file");
      return {-1, fd};
    }
    case StdoutTo::WriteOnlyTerminal:
      throw std::logic_error("a write-only console is Windows's");
  }
  throw std::logic_error("unknown stdout target");
}

Channel MakeStderr(const RunRequest& request, const Channel& out) {
  switch (request.stderrTo) {
    case StderrTo::Pipe:
      return MakePipe();
    case StderrTo::Terminal:
      return MakeTerminal(request.terminalColumns);
    case StderrTo::StdoutTerminal:
    case StderrTo::Stdout:
      return {-1, out.childFd};
  }
  throw std::logic_error("unknown stderr target");
}

// Reads both channels until each reports its end (a terminal reports EIO
// once the child has closed it).
void Drain(int outFd, std::string& out, int errFd, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = (outFd >= 0) + (errFd >= 0);
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char block[65536];
      ssize_t count = read(fds[i].fd, block, sizeof block);
      if (count > 0) {
        sinks[i]->append(block, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

std::vector<std::string> WrapperWords() {
  std::vector<std::string> words;
  const char* wrapper = getenv("CLEFDEX_TEST_WRAPPER");
  std::istringstream text(wrapper ? wrapper : "");
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}

// The launcher, the wrapper, the executable and the run's arguments.
std::vector<std::string> CommandLine(const RunRequest& request) {
  std::vector<std::string> words = request.launcher;
  for (std::string& word : WrapperWords()) words.push_back(std::move(word));
  words.push_back(request.executable.empty() ? CLEFDEX_EXE
                                             : request.executable);
  words.insert(words.end(), request.args.begin(), request.args.end());
  return words;
}

// The test's own environment with the request's changes made to it.
std::vector<std::string> ChildEnvironment(const RunRequest& request) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable; ++variable) {
    variables.emplace_back(*variable);
  }
  for (const std::string& change : request.environment) {
    std::string name = change.substr(0, change.find('='));
    std::erase_if(variables, [&name](const std::string& variable) {
      return variable.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (change.size() > name.size()) variables.push_back(change);
  }
  return variables;
}

std::vector<char*> PointersTo(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (const std::string& word : words) {
    pointers.push_back(const_cast<char*>(word.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

void SetLimit(int resource, rlim_t value) {
  if (value == 0) return;
  rlimit limit{value, value};
  if (setrlimit(resource, &limit) != 0) _exit(125);
}

// Closes every descriptor above standard error. closefrom() is no POSIX
// call (glibc and the BSDs have it, macOS does not); elsewhere each possible
// descriptor up to the limit, taken before the fork, is closed in turn.
void CloseDescriptorsAboveStandard([[maybe_unused]] long openMax) {
#if CLEFDEX_HAVE_CLOSEFROM
  closefrom(STDERR_FILENO + 1);
#else
  for (long fd = STDERR_FILENO + 1; fd < openMax; ++fd) close(static_cast<int>(fd));
#endif
}

// Runs in the forked child: only async-signal-safe calls until execvp.
[[noreturn]] void ExecChild(const RunRequest& request,
                            const std::vector<char*>& argv,
                            const std::vector<char*>& envp, int outFd,
                            int errFd, long openMax) {
  if (chdir(request.cwd.c_str()) != 0) _exit(126);
  int devNull = open("/dev/null", O_RDONLY);
  dup2(devNull, STDIN_FILENO);
  dup2(errFd, STDERR_FILENO);
  if (outFd >= 0) dup2(outFd, STDOUT_FILENO);
  // Only descriptors 0-2 pass to the program, so that a descriptor limit
  // counts the program's own descriptors and nothing of the test's; without
  // an output channel, not even descriptor 1.
  CloseDescriptorsAboveStandard(openMax);
  if (outFd < 0) close(STDOUT_FILENO);
  // The actions a program started from a terminal has, whatever the test
  // was started with (a background job of a script ignores SIGINT).
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  SetLimit(RLIMIT_NOFILE, request.openFileLimit);
  SetLimit(RLIMIT_FSIZE, request.fileSizeLimit);
  SetLimit(RLIMIT_AS, request.addressSpaceLimit);
  environ = const_cast<char**>(envp.data());
  execvp(argv[0], argv.data());
  _exit(127);
}

}  // namespace

bool RunsUnderWrapper() { return !WrapperWords().empty(); }

RunResult RunClefdex(const RunRequest& request) {
  const std::vector<std::string> words = CommandLine(request);
  const std::vector<std::string> variables = ChildEnvironment(request);
  const std::vector<char*> argv = PointersTo(words);
  const std::vector<char*> envp = PointersTo(variables);
  Channel out = MakeStdout(request);
  Channel err = MakeStderr(request, out);
  const long openMax = sysconf(_SC_OPEN_MAX);
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (out.readFd >= 0) close(out.readFd);
    if (err.readFd >= 0) close(err.readFd);
    ExecChild(request, argv, envp, out.childFd, err.childFd, openMax);
  }
  if (out.childFd >= 0) close(out.childFd);
  if (err.childFd != out.childFd) close(err.childFd);
  if (request.whileRunning) request.whileRunning(child);
  RunResult result;
  Drain(out.readFd, result.out, err.readFd, result.err);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status)
                                        : 128 + WTERMSIG(status);
  return result;
}

bool ConsolePresent() { return true; }

// POSIX has no short names: the name alone, in any ASCII letter case.
bool SearchFinds(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  if (name.size() < 4) return false;
  for (char& c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name.ends_with(".mus");
}

bool RunningUnderWine() { return false; }

}  // namespace clefdex::testing
