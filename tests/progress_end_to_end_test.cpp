// The status line of a long run, end to end: the built clefdex on
// pseudo-terminals, with every file open slowed down by strace so that a
// run of a few files lasts well past the second after which the line shows.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/end_to_end.h"
#include "tests/support/fuse_share.h"
#include "tests/support/screen.h"

namespace clefdex {
namespace {

namespace fs = std::filesystem;
using testing::EndToEndTest;
using testing::HasEnded;
using testing::kReportStart;
using testing::ReadFile;
using testing::RunResult;
using testing::Screen;
using testing::ShowedStatusLine;
using testing::StatusForm;
using testing::StderrTo;
using testing::StdoutTo;

// Each open of a file takes a tenth of a second.
std::vector<std::string> SlowOpens() {
  return testing::UnderStrace({"-f", "-qq", "-o", "/dev/null", "-e",
                               "inject=openat:delay_exit=100000"});
}

constexpr int kScores = 14;
constexpr const char* kMessage =
    "Cannot read the file: Broken.mus: File access denied";

bool CanSlowDownOpens() {
  static const bool can =
      std::system("strace -f -qq -o /dev/null -e inject=openat:delay_exit=1 "
                  "true >/dev/null 2>&1") == 0;
  return can;
}

class ProgressEndToEndTest : public EndToEndTest {
 protected:
  void SetUp() override {
    if (testing::RunsUnderWrapper()) {
      GTEST_SKIP() << "a wrapper's own file opens would be slowed down too";
    }
    if (!CanSlowDownOpens()) {
      GTEST_SKIP() << "needs strace with fault injection (inject=)";
    }
    for (int i = 1; i <= kScores; ++i) {
      AddScore("Score" + std::to_string(i) + ".mus",
               {.title = "Title " + std::to_string(i)});
    }
    fs::create_directory(Dir() / "Broken.mus");
  }

  RunResult SlowRun(std::vector<std::string> args, StdoutTo stdoutTo,
                    StderrTo stderrTo, unsigned short columns = 0,
                    std::function<void(pid_t)> whileRunning = {}) {
    return testing::RunClefdex({.args = std::move(args),
                                .cwd = Dir(),
                                .stdoutTo = stdoutTo,
                                .stderrTo = stderrTo,
                                .terminalColumns = columns,
                                .launcher = SlowOpens(),
                                .whileRunning = std::move(whileRunning)});
  }

  // The table's lines, and the messages' lines, in listing order.
  std::string Entries() const {
    std::string entries;
    for (const std::string& name : ListedNames()) {
      if (!name.starts_with("Score")) continue;
      entries += name + "\tTitle " + name.substr(5, name.size() - 9) + "\r\n";
    }
    return entries;
  }
  std::string EntriesAndMessage() const {
    std::string lines;
    for (const std::string& name : ListedNames()) {
      if (name == "Broken.mus") {
        lines += std::string(kMessage) + "\r\n";
      } else if (name != "toc.txt") {
        lines += name + "\tTitle " + name.substr(5, name.size() - 9) + "\r\n";
      }
    }
    return lines;
  }
};

TEST_F(ProgressEndToEndTest, ShowsOnTheTerminalAndLeavesOnlyTheMessages) {
  RunResult result =
      SlowRun({"toc.txt"}, StdoutTo::Terminal, StderrTo::StdoutTerminal);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(ShowedStatusLine(result.out)) << result.out;
  // Erased before the message, and at the end: nothing else stays.
  EXPECT_EQ(Screen(result.out), std::vector<std::string>{kMessage})
      << result.out;
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), Entries());
}

// The pipe's reader may write to the same terminal, after the line, where
// clefdex could not erase it: no line is drawn.
TEST_F(ProgressEndToEndTest, StaysAwayWhileTheTableGoesIntoAPipe) {
  RunResult result = SlowRun({}, StdoutTo::Pipe, StderrTo::Terminal);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, EntriesAndMessage());
}

// A FIFO that has a name is no pipe of the shell's: its reader is
// elsewhere, and the line shows.
TEST_F(ProgressEndToEndTest, ShowsWhileTheTableGoesThroughANamedFifo) {
  const fs::path fifo = Dir() / "toc.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string table;
  std::thread reader([&fifo, &table] { table = ReadFile(fifo); });
  RunResult result =
      SlowRun({fifo.string()}, StdoutTo::Terminal, StderrTo::StdoutTerminal);
  reader.join();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(ShowedStatusLine(result.out)) << result.out;
  EXPECT_EQ(Screen(result.out), std::vector<std::string>{kMessage})
      << result.out;
  EXPECT_EQ(table, Entries());
}

TEST_F(ProgressEndToEndTest, NeverWritesToAStandardErrorThatIsNoTerminal) {
  RunResult result = SlowRun({"toc.txt"}, StdoutTo::Terminal, StderrTo::Pipe);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, std::string(kMessage) + "\r\n");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), Entries());
}

TEST_F(ProgressEndToEndTest, StaysAwayFromTheTerminalThatShowsTheTable) {
  RunResult result = SlowRun({}, StdoutTo::Terminal, StderrTo::StdoutTerminal);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, EntriesAndMessage());
}

TEST_F(ProgressEndToEndTest, IsErasedBeforeTheFailureReport) {
  CLEFDEX_REQUIRE_DEV_FULL();
  RunResult result =
      SlowRun({"/dev/full"}, StdoutTo::Terminal, StderrTo::StdoutTerminal);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(ShowedStatusLine(result.out)) << result.out;
  // What the messages alone show; the report's inner line feed leaves the
  // raw terminal's cursor in its column.
  std::string messages = std::string(kMessage) + "\r\n" + kReportStart +
                         "I/O error 112.\r\n";
  EXPECT_EQ(Screen(result.out), Screen(messages))
      << result.out;
}

struct WidthCase {
  const char* name;
  unsigned short columns;
  bool shows;
  StatusForm form;
};

class ProgressWidthTest : public ProgressEndToEndTest,
                          public ::testing::WithParamInterface<WidthCase> {};

// A line as wide as the terminal would wrap, and each redraw would leave its
// first row behind: the line takes a form that fits, or does not show.
TEST_P(ProgressWidthTest, LeavesNothingOnATerminalOfThatWidth) {
  const WidthCase& c = GetParam();
  RunResult result = SlowRun({"toc.txt"}, StdoutTo::Terminal,
                             StderrTo::StdoutTerminal, c.columns);
  EXPECT_EQ(result.exitStatus, 0);
  // What the message alone shows, wrapped as it is.
  const std::string message = std::string(kMessage) + "\r\n";
  EXPECT_EQ(Screen(result.out, c.columns), Screen(message, c.columns))
      << result.out;
  if (c.shows) {
    EXPECT_TRUE(ShowedStatusLine(result.out, c.form)) << result.out;
  } else {
    EXPECT_EQ(result.out, message);
  }
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), Entries());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressWidthTest,
    ::testing::ValuesIn(std::vector<WidthCase>{
        {"ThirtyColumns", 30, true, StatusForm::Short},
        {"TenColumns", 10, true, StatusForm::Numbers},
        {"FiveColumns", 5, false, StatusForm::Numbers},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The clefdex process that `parent` (strace) started, once it runs clefdex;
// 0 when none shows within a few seconds. strace starts short-lived children
// of its own first, to learn what the kernel's tracing offers: a signal sent
// to one of those would never reach clefdex, so a child counts only once its
// program is clefdex.
pid_t ChildOf(pid_t parent) {
  const std::string children = "/proc/" + std::to_string(parent) + "/task/" +
                               std::to_string(parent) + "/children";
  for (int tries = 0; tries < 500; ++tries) {
    std::ifstream list(children);
    pid_t child = 0;
    while (list >> child) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "clefdex") return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

struct InterruptCase {
  const char* name;
  int signal;
  int exitStatus;
};

class ProgressInterruptTest
    : public ProgressEndToEndTest,
      public ::testing::WithParamInterface<InterruptCase> {
 protected:
  void SetUp() override {
    ProgressEndToEndTest::SetUp();
    if (IsSkipped()) return;
    // Enough names that the run lasts well past the interrupt.
    for (int i = 1; i <= 40; ++i) {
      fixtures::WriteBytes(Dir() / ("Empty" + std::to_string(i) + ".mus"), {});
    }
  }
};

// Interrupted while the line shows, clefdex blanks it and ends by the
// signal, as the shell expects of any program; what was still in the
// table's buffer is lost.
TEST_P(ProgressInterruptTest, ErasesTheLineAndEndsByTheSignal) {
  const InterruptCase& c = GetParam();
  pid_t clefdex = 0;
  RunResult result = SlowRun(
      {"toc.txt"}, StdoutTo::Pipe, StderrTo::Terminal, 30,
      [&clefdex, &c](pid_t strace) {
        clefdex = ChildOf(strace);
        // The line shows after a second, and the run lasts five.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        if (clefdex > 0) kill(clefdex, c.signal);
      });
  ASSERT_NE(clefdex, 0) << "no clefdex found under strace";
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_TRUE(ShowedStatusLine(result.err, StatusForm::Short)) << result.err;
  EXPECT_EQ(Screen(result.err, 30), std::vector<std::string>{}) << result.err;
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "");
}

// Started to ignore SIGHUP, as under nohup, clefdex keeps ignoring it and
// runs to its end.
TEST_F(ProgressInterruptTest, ASignalStartedIgnoredStaysIgnored) {
  std::vector<std::string> launcher = {"bash", "-c",
                                       "trap '' HUP; exec \"$0\" \"$@\""};
  for (std::string& word : SlowOpens()) launcher.push_back(std::move(word));
  RunResult result = testing::RunClefdex(
      {.args = {"toc.txt"},
       .cwd = Dir(),
       .stdoutTo = StdoutTo::Pipe,
       .stderrTo = StderrTo::Terminal,
       .launcher = launcher,
       .whileRunning = [](pid_t bash) {
         pid_t clefdex = ChildOf(bash);  // bash has become strace
         std::this_thread::sleep_for(std::chrono::milliseconds(2500));
         if (clefdex > 0) kill(clefdex, SIGHUP);
       }});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(ShowedStatusLine(result.err)) << result.err;
  EXPECT_EQ(Screen(result.err), std::vector<std::string>{}) << result.err;
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), Entries());
}

// The state letter of the process `pid` in /proc ('T' or 't' stopped).
char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size()
             ? '?'
             : line[close + 2];
}

// Whether `bytes` hold a line drawn ("\r" and a count), the row blanked
// ("\r", blanks, "\r") and at once a line drawn again ("\r" and a count).
bool DrawsAgainAfterBlanking(const std::string& bytes) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = bytes.find("\r "); at != std::string::npos;
       at = bytes.find("\r ", at + 1)) {
    const std::size_t blanksEnd = bytes.find_first_not_of(' ', at + 1);
    if (blanksEnd == std::string::npos ||
        bytes.compare(blanksEnd, 2, "\r\r") != 0 ||
        blanksEnd + 2 >= bytes.size() || !isDigit(bytes[blanksEnd + 2])) {
      continue;
    }
    const std::size_t drawn = bytes.rfind('\r', at - 1);
    if (at > 0 && drawn != std::string::npos && drawn + 1 < at &&
        isDigit(bytes[drawn + 1])) {
      return true;
    }
  }
  return false;
}

// Stopped by job control (Ctrl-Z), clefdex blanks the line before it stops;
// continued, it draws the very line again at once, and the run ends as if
// never stopped, with nothing left on the screen.
TEST_F(ProgressInterruptTest, AStopBlanksTheLineAndTheContinueDrawsItAgain) {
  pid_t clefdex = 0;
  bool stopped = false;
  RunResult result = SlowRun(
      {"toc.txt"}, StdoutTo::Pipe, StderrTo::Terminal, 30,
      [&](pid_t strace) {
        clefdex = ChildOf(strace);
        if (clefdex == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        kill(clefdex, SIGTSTP);
        // Each open that strace holds back shows as a stop of a tenth of a
        // second too: the stop of job control is the one that lasts.
        int stoppedSamples = 0;
        for (int tries = 0; tries < 500 && !stopped; ++tries) {
          const char state = StateOf(clefdex);
          stoppedSamples = state == 'T' || state == 't' ? stoppedSamples + 1 : 0;
          stopped = stoppedSamples >= 25;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(clefdex, SIGCONT);
      });
  ASSERT_NE(clefdex, 0) << "no clefdex found under strace";
  EXPECT_TRUE(stopped);
  EXPECT_EQ(result.exitStatus, 0);
  // A line drawn, the row blanked, and the line drawn again at once: the
  // one shown before the stop, or the one that was being drawn as it came.
  EXPECT_TRUE(DrawsAgainAfterBlanking(result.err)) << result.err;
  EXPECT_EQ(Screen(result.err, 30), std::vector<std::string>{}) << result.err;
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), Entries());
}

// With the terminal's output stopped (XOFF, or tcflow as here) a write to it
// waits until output resumes, the line's own blanking too; the interrupt
// must end the run all the same, by its signal, within a second or two.
// The output resumes after five seconds, so that a run that waits ends.
TEST_F(ProgressInterruptTest, EndsWhileTheTerminalsOutputIsStopped) {
  pid_t clefdex = 0;
  std::chrono::duration<double> waited{-1};
  RunResult result = SlowRun(
      {"toc.txt"}, StdoutTo::Pipe, StderrTo::Terminal, 30,
      [&](pid_t strace) {
        clefdex = ChildOf(strace);
        if (clefdex == 0) return;
        // The line shows after a second, and the run lasts five.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        const std::string terminalPath =
            "/proc/" + std::to_string(clefdex) + "/fd/2";
        const int terminal = open(terminalPath.c_str(), O_RDWR | O_NOCTTY);
        if (terminal < 0) return;
        tcflow(terminal, TCOOFF);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(clefdex, SIGTERM);
        const auto sent = std::chrono::steady_clock::now();
        while (!HasEnded(strace) &&
               std::chrono::steady_clock::now() - sent < std::chrono::seconds(5)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        waited = std::chrono::steady_clock::now() - sent;
        tcflow(terminal, TCOON);
        close(terminal);
      });
  ASSERT_NE(clefdex, 0) << "no clefdex found under strace";
  ASSERT_GE(waited.count(), 0) << "the terminal could not be stopped";
  EXPECT_EQ(result.exitStatus, 143);
  EXPECT_LT(waited.count(), 2.0) << "the run waited for the terminal";
  EXPECT_TRUE(ShowedStatusLine(result.err, StatusForm::Short)) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressInterruptTest,
    ::testing::ValuesIn(std::vector<InterruptCase>{
        {"CtrlC", SIGINT, 130},
        {"Terminate", SIGTERM, 143},
        {"HangUp", SIGHUP, 129},
        {"Quit", SIGQUIT, 131},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clefdex
