// Runs the built clefdex in fresh temporary directories and checks the exact
// bytes it writes, the output file and the exit status.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/finale_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace clefdex {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using testing::RunClefdex;
using testing::RunRequest;
using testing::RunResult;
using testing::StdoutTo;

constexpr const char* kReportStart =
    "Exception EInOutError in module clefdex at 00401000.\n";

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class EndToEndTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return temp_.path(); }

  void AddScore(const std::string& name, const fx::ScoreFields& fields) {
    fx::WriteBytes(Dir() / name, fx::FinaleScore(fields, 2000));
  }

  RunResult Run(std::vector<std::string> args,
                StdoutTo stdoutTo = StdoutTo::Pipe) {
    RunResult result = RunClefdex({std::move(args), Dir(), stdoutTo});
    EXPECT_EQ(result.err, "") << "standard error must stay empty";
    return result;
  }

  // The names of the directory's entries in the order the system lists them.
  std::vector<std::string> ListedNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  testing::TempDir temp_;
};

TEST_F(EndToEndTest, DefaultsListTheCurrentDirectoryOnStandardOutput) {
  AddScore("Song.mus", {.title = "Andante"});
  RunResult result = Run({});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "Song.mus\tAndante\r\n");
}

TEST_F(EndToEndTest, ListsEveryFinaleFileInSearchOrder) {
  fs::create_directory(Dir() / "scores");
  const fs::path scores = Dir() / "scores";
  for (const char* name : {"a.mus", "B.MUS", "c.Mus", ".hidden.mus"}) {
    fx::WriteBytes(scores / name, fx::FinaleScore({.title = name}));
  }
  fx::WriteText(scores / "plain.mus", "not a score");
  fx::WriteBytes(scores / "song.musx", fx::FinaleScore({.title = "x"}));
  fx::WriteBytes(scores / "song.txt", fx::FinaleScore({.title = "x"}));
  fs::create_directory(scores / "sub");
  fx::WriteBytes(scores / "sub" / "deep.mus", fx::FinaleScore({}));

  RunResult result = Run({"scores", "toc.txt", "/t^t|^f"});

  std::string expected;
  for (const auto& entry : fs::directory_iterator(scores)) {
    std::string name = entry.path().filename().string();
    if (name.find(".mus") == std::string::npos &&
        name.find(".MUS") == std::string::npos &&
        name.find(".Mus") == std::string::npos) {
      continue;
    }
    if (name == "plain.mus" || name == "song.musx") continue;
    expected += name + "|" + name + "\r\n";
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 4);
}

TEST_F(EndToEndTest, ReadFailuresAreReportedInOrderAndTheRunGoesOn) {
  AddScore("One.mus", {.title = "First"});
  fs::create_directory(Dir() / "Old.mus");
  fs::create_symlink("missing", Dir() / "Gone.mus");
  AddScore("Two.mus", {.title = "Second"});

  RunResult result = Run({"CON"});

  std::string expected;
  for (const std::string& name : ListedNames()) {
    if (name == "Old.mus") {
      expected += "Cannot read the file: Old.mus: File access denied\r\n";
    } else if (name == "Gone.mus") {
      expected += "Cannot read the file: Gone.mus: File not found\r\n";
    } else if (name == "One.mus") {
      expected += "One.mus\tFirst\r\n";
    } else if (name == "Two.mus") {
      expected += "Two.mus\tSecond\r\n";
    }
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, expected);
}

TEST_F(EndToEndTest, MessagesGoToStandardOutputAndEntriesToTheFile) {
  AddScore("One.mus", {.title = "First"});
  fs::create_directory(Dir() / "Old.mus");
  RunResult result = Run({"toc.txt", "extra.txt", "/t^f"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out,
            "Extra parameter: extra.txt\r\n"
            "Cannot read the file: Old.mus: File access denied\r\n");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "One.mus\r\n");
  EXPECT_FALSE(fs::exists(Dir() / "extra.txt"));
}

TEST_F(EndToEndTest, AnExistingOutputIsEmptiedEvenWithNoScores) {
  fx::WriteText(Dir() / "toc.txt", "old contents\r\n");
  fx::WriteText(Dir() / "notes.mus", "no signature");
  RunResult result = Run({"toc.txt"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fs::exists(Dir() / "toc.txt"));
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "");
}

TEST_F(EndToEndTest, TheOutputIsCreatedWithTheUsualPermissions) {
  mode_t mask = umask(0);
  umask(mask);
  Run({"toc.txt"});
  struct stat info;
  ASSERT_EQ(stat((Dir() / "toc.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(EndToEndTest, AnOutputInAMissingFolderEndsTheRunBeforeTheSearch) {
  fs::create_directory(Dir() / "Old.mus");
  RunResult result = Run({"missing/toc.txt"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, std::string(kReportStart) + "Invalid filename.\r\n");
}

TEST_F(EndToEndTest, AnExistingScoreIsNeverTakenAsTheOutput) {
  const std::vector<unsigned char> score =
      fx::FinaleScore({.title = "Sonata"}, 3000);
  fx::WriteBytes(Dir() / "Sonata.mus", score);
  fs::create_directory(Dir() / "Old.mus");
  RunResult result = Run({"Sonata.mus"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, std::string(kReportStart) + "File access denied.\r\n");
  EXPECT_EQ(ReadFile(Dir() / "Sonata.mus"),
            std::string(score.begin(), score.end()));
}

TEST_F(EndToEndTest, TheHelpSwitchPrintsTheUsageAndCreatesNothing) {
  AddScore("Song.mus", {.title = "Andante"});
  RunResult result = Run({"toc.txt", "again.txt", "-?"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.out.starts_with(
      "Extra parameter: again.txt\r\nClefdex v.1.0.\r\n"));
  EXPECT_TRUE(result.out.ends_with("^m modified (initials)\r\n"));
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 18 + 3);
  EXPECT_FALSE(fs::exists(Dir() / "toc.txt"));
}

TEST_F(EndToEndTest, ATerminalSeesControlBytesAsQuestionMarks) {
  AddScore("Evil.mus", {.title = "Bad\x1B]0;owned\x07title\x7F"});
  fs::create_directory(Dir() / "Odd\x1B[2J.mus");
  RunResult onTerminal = Run({"/t^t^i^f"}, StdoutTo::Terminal);
  RunResult onPipe = Run({"/t^t^i^f"});

  std::string terminalExpected, pipeExpected;
  for (const std::string& name : ListedNames()) {
    if (name == "Evil.mus") {
      terminalExpected += "Bad?]0;owned?title?\tEvil.mus\r\n";
      pipeExpected += "Bad\x1B]0;owned\x07title\x7F\tEvil.mus\r\n";
    } else {
      terminalExpected += "Cannot read the file: Odd?[2J.mus: File access denied\r\n";
      pipeExpected += "Cannot read the file: Odd\x1B[2J.mus: File access denied\r\n";
    }
  }
  EXPECT_EQ(onTerminal.exitStatus, 0);
  EXPECT_EQ(onTerminal.out, terminalExpected);
  EXPECT_EQ(onPipe.out, pipeExpected);
}

TEST_F(EndToEndTest, ATrailingCaretIsKeptAndNoZeroByteIsWritten) {
  AddScore("Song.mus", {.title = "Andante"});
  RunResult result = Run({"/t^t^"});
  EXPECT_EQ(result.out, "Andante^\r\n");
}

TEST_F(EndToEndTest, SpecialFilesNamedAsScoresNeverStopTheRun) {
  AddScore("Song.mus", {.title = "Andante"});
  ASSERT_EQ(mkfifo((Dir() / "pipe.mus").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", Dir() / "zero.mus");
  RunResult result = Run({});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "Song.mus\tAndante\r\n");
}

struct WriteFailureCase {
  const char* name;
  std::vector<std::string> args;
  StdoutTo stdoutTo;
  std::string out;
};

class WriteFailureTest : public EndToEndTest,
                         public ::testing::WithParamInterface<WriteFailureCase> {
};

TEST_P(WriteFailureTest, EndsWithStatusOne) {
  const WriteFailureCase& c = GetParam();
  AddScore("Song.mus", {.title = "Andante"});
  RunResult result = Run(c.args, c.stdoutTo);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailureTest,
    ::testing::ValuesIn(std::vector<WriteFailureCase>{
        {"OutputIsAFullDevice", {"/dev/full"}, StdoutTo::Pipe,
         std::string(kReportStart) + "I/O error 112.\r\n"},
        {"ConsoleIsAFullDevice", {}, StdoutTo::DevFull, ""},
        {"ConsoleReaderHasGone", {}, StdoutTo::Closed, ""},
        {"WarningCannotBeWritten", {"a.txt", "b.txt"}, StdoutTo::DevFull, ""},
        {"UsageCannotBeWritten", {"/?"}, StdoutTo::Closed, ""},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clefdex
