// The POSIX process: its start, its arguments, its name and its code page.

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/native_name.h"
#include "platform/process.h"

namespace clefdex::platform {

namespace {

int g_argc = 0;
char** g_argv = nullptr;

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

namespace {

// The report of an uncaught exception of a thread, its context and the
// status the process then ends with.
std::atomic<CrashReport> g_crashReport{nullptr};
std::atomic<void*> g_crashContext{nullptr};
std::atomic<int> g_crashStatus{1};

}  // namespace

// A crash here is a signal (SIGSEGV, SIGBUS): its default action, a core
// dump where the system keeps one, tells more than a report could.
void ReportCrashes(CrashReport report, void* context, int status) {
  g_crashStatus.store(status);
  g_crashContext.store(context);
  g_crashReport.store(report);
}

// A report already taken (another thread's uncaught exception) ends the
// process itself once it is written; this thread waits for that.
void EndByUncaughtException() noexcept {
  if (CrashReport report = g_crashReport.exchange(nullptr)) {
    report(g_crashContext.load(), Crash{.kind = Crash::Kind::UncaughtException});
  } else if (g_crashContext.load() != nullptr) {
    for (;;) pause();
  } else {
    std::terminate();
  }
  _exit(g_crashStatus.load());
}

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

SystemFamily ThisSystem() { return SystemFamily::Posix; }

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

// Linux's coarse clock is the time of the last tick, read from memory the
// kernel shares; elsewhere the monotonic clock serves.
std::chrono::milliseconds CoarseClock() noexcept {
#if defined(CLOCK_MONOTONIC_COARSE)
  constexpr clockid_t kClock = CLOCK_MONOTONIC_COARSE;
#else
  constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
  timespec now{};
  clock_gettime(kClock, &now);
  return std::chrono::seconds(now.tv_sec) +
         std::chrono::milliseconds(now.tv_nsec / 1000000);
}

}  // namespace clefdex::platform
