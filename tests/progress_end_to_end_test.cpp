// The status line of a long run, end to end: the built clefdex on
// pseudo-terminals, with every file open slowed down by strace so that a
// run of a few files lasts well past the second after which the line shows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/end_to_end.h"
#include "tests/support/screen.h"

namespace clefdex {
namespace {

namespace fs = std::filesystem;
using testing::EndToEndTest;
using testing::kReportStart;
using testing::ReadFile;
using testing::RunResult;
using testing::Screen;
using testing::ShowedStatusLine;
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
                    StderrTo stderrTo) {
    return testing::RunClefdex(
        {.args = std::move(args),
         .cwd = Dir(),
         .stdoutTo = stdoutTo,
         .stderrTo = stderrTo,
         .launcher = SlowOpens()});
  }

  // The table's lines, and the messages' lines, in listing order.
  std::string Entries() const {
    std::string entries;
    for (const std::string& name : ListedNames()) {
      if (name == "Broken.mus" || name == "toc.txt") continue;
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

TEST_F(ProgressEndToEndTest, ShowsWhileTheTableGoesThroughAPipe) {
  RunResult result = SlowRun({}, StdoutTo::Pipe, StderrTo::Terminal);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(ShowedStatusLine(result.err)) << result.err;
  EXPECT_EQ(Screen(result.err), std::vector<std::string>{}) << result.err;
  EXPECT_EQ(result.out, EntriesAndMessage());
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

}  // namespace
}  // namespace clefdex
