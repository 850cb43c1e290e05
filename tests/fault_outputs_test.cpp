// Runs the built clefdex against outputs that fail: a file past its size
// limit, a full file system, a standard output that is missing. Each run
// must end with the right message and exit status and change no score.

#include "tests/support/fault_injection.h"

namespace clefdex::fault_injection {
namespace {

// -- Outputs that fail -----------------------------------------------------

TEST_F(FaultInjectionTest, AnOutputPastTheFileSizeLimitFailsInsteadOfKilling) {
  for (const char* name : {"a.mus", "b.mus", "c.mus"}) {
    AddScore(name, {.description = std::string(600, 'd')});
  }
  RunResult result = Run({.args = {"scores", "toc.txt", "/t^f^i^d"},
                          .fileSizeLimit = 1000});
  EXPECT_EQ(result.exitStatus, 1) << "not killed by SIGXFSZ";
  EXPECT_EQ(result.out, Report("I/O error 27"));  // EFBIG
}

// A file system of 8 KiB, private to the run: the table of 12 KiB does not
// fit, so a write fails part way with ENOSPC.
TEST_F(FaultInjectionTest, AFullFileSystemEndsTheRunWithDiskFull) {
  fs::create_directory(Dir() / "small");
  int probe = system(
      ("unshare -rm sh -c 'mount -t tmpfs -o size=8k tmpfs " +
       (Dir() / "small").string() + "' >/dev/null 2>&1")
          .c_str());
  if (probe != 0) GTEST_SKIP() << "no private tmpfs (unshare -rm) here";
  for (const char* name : {"a.mus", "b.mus", "c.mus", "d.mus"}) {
    AddScore(name, {.title = name});
  }
  RunResult result = Run(
      {.args = {"scores", "small/toc.txt", "/t^t" + std::string(3000, '-')},
       .launcher = {"unshare", "-rm", "sh", "-c",
                    "mount -t tmpfs -o size=8k tmpfs small && exec \"$@\"",
                    "sh"}});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, Report("I/O error 112"));
  EXPECT_TRUE(fs::is_empty(Dir() / "small")) << "the table was on the tmpfs";
}

// Started without descriptor 1: the output file must not take its place,
// or the messages would land in the table of contents. The report of the
// failed write goes to standard error. The table is checked, and created,
// before the first message is let out.
struct AbsentStdoutCase {
  const char* name;
  std::vector<std::string> args;
  int unreadable;  // directories named *.mus, each drawing a message
  int exitStatus;
  bool tableHoldsEntries;
};

class AbsentStdoutTest
    : public FaultInjectionTest,
      public ::testing::WithParamInterface<AbsentStdoutCase> {};

TEST_P(AbsentStdoutTest, NoLineMeantForStandardOutputIsLostOrMisplaced) {
  const AbsentStdoutCase& c = GetParam();
  AddScore("Song.mus", {.title = "Andante"});
  // Enough messages to fill the standard output's buffer during the run.
  for (int i = 0; i < c.unreadable; ++i) {
    fs::create_directory(Scores() / ("an-unreadable-folder-named-as-a-score-" +
                                     std::to_string(i) + ".mus"));
  }
  RunResult result =
      Run({.args = c.args, .stdoutTo = StdoutTo::Absent},
          c.exitStatus == 0 ? "" : Report("I/O error 9"));  // EBADF
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  if (fs::exists(Dir() / "toc.txt")) {
    const std::string table = ReadFile(Dir() / "toc.txt");
    EXPECT_TRUE(table == (c.tableHoldsEntries ? "Song.mus\tAndante\r\n" : ""))
        << "the table holds " << table.size() << " bytes, beginning "
        << table.substr(0, 80);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbsentStdoutTest,
    ::testing::ValuesIn(std::vector<AbsentStdoutCase>{
        {"ConsoleRunFails", {"scores"}, 0, 1, false},
        {"TableWithoutMessagesSucceeds", {"scores", "toc.txt"}, 0, 0, true},
        {"TableWithAWarningFails", {"scores", "toc.txt", "x"}, 0, 1, false},
        {"TableWithManyMessagesFails", {"scores", "toc.txt"}, 1000, 1, false},
        {"UsageFails", {"-?"}, 0, 1, false},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clefdex::fault_injection
