// The status line of a long run on the Windows console. Nothing slows the
// file opens down here: a folder of many entries makes the run last, and
// the test fails when it did not last well past the line's first second.
// Made by Wine the folder would take far longer (each new name is looked
// for in every letter case), so the build's tests make it on the host and
// name it in CLEFDEX_LARGE_FOLDER.

#include <gtest/gtest.h>

#include <chrono>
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
using testing::ReadFile;
using testing::RunResult;
using testing::Screen;
using testing::ShowedStatusLine;
using testing::StderrTo;
using testing::StdoutTo;

class ProgressConsoleTest : public EndToEndTest {
 protected:
  void SetUp() override {
    CLEFDEX_REQUIRE_CONSOLE();
    const char* folder = std::getenv("CLEFDEX_LARGE_FOLDER");
    if (!folder) GTEST_SKIP() << "CLEFDEX_LARGE_FOLDER names no folder";
    folder_ = folder;
    fixtures::WriteBytes(folder_ / "Song.mus",
                         fixtures::FinaleScore({.title = "Andante"}));
  }

  fs::path folder_;
};

TEST_F(ProgressConsoleTest, ShowsOnAConsoleStandardErrorAndLeavesNothing) {
  const std::string message =
      "Cannot read the file: Broken.mus: File access denied\r\n";
  RunResult onPipe = Run({folder_.string(), "toc.txt"});  // checks that standard error is empty
  EXPECT_EQ(onPipe.out, message);

  auto start = std::chrono::steady_clock::now();
  RunResult onConsole = testing::RunClefdex({.args = {folder_.string(), "toc.txt"},
                                             .cwd = Dir(),
                                             .stdoutTo = StdoutTo::Pipe,
                                             .stderrTo = StderrTo::Terminal});
  const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_EQ(onConsole.exitStatus, 0);
  EXPECT_EQ(onConsole.out, message);
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Song.mus\tAndante\r\n");
  EXPECT_EQ(Screen(onConsole.err), std::vector<std::string>{})
      << onConsole.err;
  // The line shows only after a second; the start of the program under
  // Wine is part of what was measured, hence the half second more.
  ASSERT_GE(lasted, std::chrono::milliseconds(1500))
      << "the run lasted " << lasted.count() << " ms, too short to show "
      << "the status line: CLEFDEX_LARGE_FOLDER needs more entries";
  EXPECT_TRUE(ShowedStatusLine(onConsole.err)) << onConsole.err;
}

TEST_F(ProgressConsoleTest, StaysAwayWhenTheTableGoesToTheConsole) {
  RunResult result = testing::RunClefdex({.args = {folder_.string(), "con"},
                                          .cwd = Dir(),
                                          .stdoutTo = StdoutTo::Pipe,
                                          .stderrTo = StderrTo::Terminal});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, "Song.mus\tAndante\r\n");
}

}  // namespace
}  // namespace clefdex
