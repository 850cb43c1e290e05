// The POSIX terminal: its character set and width, whether two descriptors
// share a screen or one is a pipe, and the blanking of its row by an
// interrupt or a stop of job control.

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/posix/posix.h"
#include "platform/terminal.h"

namespace clefdex::platform {

namespace {

using posix::WriteInHandler;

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

// The signal that is ending the process, for the watchdog below.
volatile sig_atomic_t g_endingSignal = 0;

// A write to a stopped terminal (XOFF) waits for ever, and no call bounds
// it: a second after the interrupt the alarm ends the process by its signal
// all the same (blocked while its own handler runs: raised, then let
// through).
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

// POSIX has no call that tells a pipe from a named FIFO: a pipe made for
// the question shows the device that every pipe lives on (pipefs).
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

// The descriptor of `device` where it is a terminal; -1 otherwise.
int TerminalFd(const Device& device) {
  const DeviceFacts& facts = device.Facts();
  return facts.isTerminal ? static_cast<int>(facts.handle) : -1;
}

}  // namespace

// A terminal here takes the bytes of the user's locale as they are.
void AppendSystemTextAsUtf8(std::string_view text, std::string& utf8) {
  utf8.append(text);
}

bool SystemTextIsUtf8() { return false; }

std::size_t TerminalColumns(const Device& terminal) {
  const int fd = TerminalFd(terminal);
  winsize size{};
  return fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool ShareScreen(const Device& one, const Device& other) {
  const int fd = TerminalFd(one);
  const int otherFd = TerminalFd(other);
  return fd >= 0 && otherFd >= 0 && SameTerminal(fd, otherFd);
}

std::optional<bool> IsUnnamedPipe(const Device& device) {
  const std::intptr_t fd = device.Facts().handle;
  if (fd == DeviceFacts::kNoHandle) return false;
  return IsUnnamedPipeFd(static_cast<int>(fd));
}

// The descriptor is set before the count, which the handler reads first.
void BlankRowOnInterrupt(const Device& terminal, std::size_t columns) {
  const int fd = TerminalFd(terminal);
  if (fd < 0) columns = 0;
  if (columns > 0) {
    CatchInterrupts();
    g_blankFd = fd;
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

}  // namespace clefdex::platform
