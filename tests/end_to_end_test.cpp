// Runs the built clefdex in fresh temporary directories and checks the exact
// bytes it writes, the output file and the exit status: the behaviour that
// every platform shares. Where the platforms rightly differ, the constants of
// end_to_end.h say how.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/end_to_end.h"
#include "tests/support/tree_order.h"

namespace clefdex {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using testing::ConsoleOf;
using testing::EndToEndTest;
using testing::kReportStart;
using testing::ReadFile;
using testing::RunResult;

TEST_F(EndToEndTest, DefaultsListTheCurrentDirectoryOnTheConsole) {
  CLEFDEX_REQUIRE_CONSOLE();
  AddScore("Song.mus", {.title = "Andante"});
  RunResult result = Run({});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ConsoleOf(result), "Song.mus\tAndante\r\n");
}

TEST_F(EndToEndTest, ListsEveryFinaleFileInSearchOrder) {
  fs::create_directory(Dir() / "scores");
  const fs::path scores = Dir() / "scores";
  for (const char* name : {"a.mus", "B.MUS", "c.Mus", ".hidden.mus"}) {
    fx::WriteBytes(scores / name, fx::FinaleScore({.title = name}));
  }
  fx::WriteText(scores / "plain.mus", "not a score");
  // Found through its short name (SONG~1.MUS), where the volume keeps one.
  fx::WriteBytes(scores / "song.musx", fx::FinaleScore({.title = "x"}));
  fx::WriteBytes(scores / "song.txt", fx::FinaleScore({.title = "x"}));
  fs::create_directory(scores / "sub");
  fx::WriteBytes(scores / "sub" / "deep.mus", fx::FinaleScore({}));

  RunResult result = Run({"scores", "toc.txt", "/t^t|^f"});

  std::string expected;
  for (const std::string& name : ListedNames(scores)) {
    if (!testing::SearchFinds(scores / name) || name == "plain.mus") {
      continue;
    }
    std::string title = name == "song.musx" ? "x" : name;
    expected += title + "|" + name + "\r\n";
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'),
            testing::SearchFinds(scores / "song.musx") ? 5 : 4);
}

TEST_F(EndToEndTest, ReadFailuresAreReportedInOrderAndTheRunGoesOn) {
  CLEFDEX_REQUIRE_CONSOLE();
  AddScore("One.mus", {.title = "First"});
  fs::create_directory(Dir() / "Old.mus");
  AddScore("Two.mus", {.title = "Second"});

  RunResult result = Run({"CON"});

  std::string messages, entries, both;
  for (const std::string& name : ListedNames()) {
    if (name == "Old.mus") {
      messages += "Cannot read the file: Old.mus: File access denied\r\n";
      both += "Cannot read the file: Old.mus: File access denied\r\n";
    } else if (name == "One.mus") {
      entries += "One.mus\tFirst\r\n";
      both += "One.mus\tFirst\r\n";
    } else if (name == "Two.mus") {
      entries += "Two.mus\tSecond\r\n";
      both += "Two.mus\tSecond\r\n";
    }
  }
  EXPECT_EQ(result.exitStatus, 0);
  if (testing::kConsoleIsStandardOutput) {
    EXPECT_EQ(result.out, both);
  } else {
    EXPECT_EQ(result.out, messages);
    EXPECT_EQ(result.console, entries);
  }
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

TEST_F(EndToEndTest, AnOutputInAMissingFolderEndsTheRunBeforeTheSearch) {
  fs::create_directory(Dir() / "Old.mus");
  RunResult result =
      Run({std::string("missing") + testing::kSeparator + "toc.txt"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, std::string(kReportStart) + "Invalid filename.\r\n");
}

// A name that ends in a separator asks for a folder: where there is none,
// the folder is what is missing, whether or not a file has the name before
// the separator, and nothing is made. "/" is a separator everywhere.
TEST_F(EndToEndTest, AnOutputNameEndingInASeparatorIsAMissingFolder) {
  fx::WriteText(Dir() / "notes.txt", "kept\r\n");
  const std::string separator = testing::kSeparator;
  for (const std::string& name :
       {"missing" + separator, "missing" + separator + "deeper" + separator,
        std::string("missing/"), "notes.txt" + separator}) {
    RunResult result = Run({name});
    EXPECT_EQ(result.exitStatus, 1) << name;
    EXPECT_EQ(result.out, std::string(kReportStart) + "Invalid filename.\r\n")
        << name;
  }
  EXPECT_FALSE(fs::exists(Dir() / "missing"));
  EXPECT_EQ(ReadFile(Dir() / "notes.txt"), "kept\r\n");
}

// The report of the refusal follows the command line's warnings.
TEST_F(EndToEndTest, AnExistingScoreIsNeverTakenAsTheOutput) {
  const std::vector<unsigned char> score =
      fx::FinaleScore({.title = "Sonata"}, 3000);
  fx::WriteBytes(Dir() / "Sonata.mus", score);
  fs::create_directory(Dir() / "Old.mus");
  const std::string report =
      std::string(kReportStart) + "File access denied.\r\n";
  RunResult result = Run({"Sonata.mus"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, report);
  result = Run({"Sonata.mus", "extra.txt", "again.txt"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out,
            "Extra parameter: extra.txt\r\nExtra parameter: again.txt\r\n" +
                report);
  EXPECT_EQ(ReadFile(Dir() / "Sonata.mus"),
            std::string(score.begin(), score.end()));
}

// Another program's "notes.mus", or a score this tool does not recognise,
// is refused as a score is, by its name alone; a new "*.mus" name is this
// run's own table.
TEST_F(EndToEndTest, AnExistingFileOfTheScoresKindIsNeverTakenAsTheOutput) {
  AddScore("Song.mus", {.title = "Andante"});
  fx::WriteText(Dir() / "notes.mus", "Rehearsal notes\n");
  fx::WriteText(Dir() / "EMPTY.MUS", "");
  const std::string report =
      std::string(kReportStart) + "File access denied.\r\n";
  for (const char* name : {"notes.mus", "EMPTY.MUS"}) {
    RunResult result = Run({name, "/t^t"});
    EXPECT_EQ(result.exitStatus, 1) << name;
    EXPECT_EQ(result.out, report) << name;
  }
  EXPECT_EQ(ReadFile(Dir() / "notes.mus"), "Rehearsal notes\n");
  EXPECT_EQ(ReadFile(Dir() / "EMPTY.MUS"), "");
  // Where the search finds "notes.musx" by its short name, so does the
  // guard.
  fx::WriteText(Dir() / "notes.musx", "Rehearsal notes\n");
  RunResult longer = Run({"notes.musx", "/t^t"});
  if (testing::SearchFinds(Dir() / "notes.musx")) {
    EXPECT_EQ(longer.exitStatus, 1);
    EXPECT_EQ(longer.out, report);
    EXPECT_EQ(ReadFile(Dir() / "notes.musx"), "Rehearsal notes\n");
  } else {
    EXPECT_EQ(longer.exitStatus, 0);
    EXPECT_EQ(ReadFile(Dir() / "notes.musx"), "Andante\r\n");
  }
  fs::create_directory(Dir() / "out");
  RunResult made = Run({"out/new.mus", "/t^t"});
  EXPECT_EQ(made.exitStatus, 0);
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(ReadFile(Dir() / "out" / "new.mus"), "Andante\r\n");
}

// "clefdex Sonata.mus >> Sonata.mus": standard output is that very score.
// It is refused like any score named as the output, and since not another
// byte may go to standard output, the report goes to standard error.
TEST_F(EndToEndTest, AScoreThatIsStandardOutputIsRefusedAndKeepsEveryByte) {
  const std::vector<unsigned char> score =
      fx::FinaleScore({.title = "Sonata"}, 3000);
  fx::WriteBytes(Dir() / "Sonata.mus", score);
  RunResult result = testing::RunClefdex({.args = {"Sonata.mus"},
                                          .cwd = Dir(),
                                          .stdoutTo = testing::StdoutTo::File,
                                          .stdoutFile = "Sonata.mus",
                                          .appendToStdoutFile = true});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, std::string(kReportStart) + "File access denied.\r\n");
  EXPECT_EQ(ReadFile(Dir() / "Sonata.mus"),
            std::string(score.begin(), score.end()));
}

// "clefdex toc.txt > toc.txt" (or ">>", or "1<>"): the table goes through
// standard output itself, so messages and entries share one file offset and
// keep the run's order, after whatever a ">>" kept. A "1<>", which empties
// nothing, is emptied first: no tail of the old table stays behind.
TEST_F(EndToEndTest, AnOutputThatIsStandardOutputHoldsTheRunInOrder) {
  AddScore("One.mus", {.title = "First"});
  fs::create_directory(Dir() / "Old.mus");
  AddScore("Two.mus", {.title = "Second"});
  std::string run = "Extra parameter: extra.txt\r\n";
  for (const std::string& name : ListedNames()) {
    if (name == "Old.mus") {
      run += "Cannot read the file: Old.mus: File access denied\r\n";
    } else if (name != "toc.txt") {
      run += name + "\r\n";
    }
  }
  const std::string before = "before, and longer than this run\r\n" +
                             std::string(200, '-') + "\r\n";
  for (const char* redirection : {">", ">>", "1<>"}) {
    const std::string_view mode = redirection;
    fx::WriteText(Dir() / "toc.txt", before);
    RunResult result = testing::RunClefdex(
        {.args = {"toc.txt", "extra.txt", "/t^f"},
         .cwd = Dir(),
         .stdoutTo = testing::StdoutTo::File,
         .stdoutFile = "toc.txt",
         .appendToStdoutFile = mode == ">>",
         .readWriteStdoutFile = mode == "1<>"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(Dir() / "toc.txt"), (mode == ">>" ? before : "") + run)
        << mode;
  }
}

TEST_F(EndToEndTest, TheHelpSwitchPrintsTheUsageAndCreatesNothing) {
  AddScore("Song.mus", {.title = "Andante"});
  RunResult result = Run({"toc.txt", "again.txt", "-?"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.out.starts_with(
      "Extra parameter: again.txt\r\nClefdex v.1.0.\r\n"));
  EXPECT_TRUE(result.out.ends_with(testing::kUsageEnd));
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'),
            1 + testing::kUsageLineFeeds);
  EXPECT_FALSE(fs::exists(Dir() / "toc.txt"));
}

// "--help", "--version" and the words of one "-" are switches where the
// platform's users expect them (POSIX): "-h" is the help, "-v" an unknown
// switch that creates nothing. Elsewhere each is an output name.
TEST_F(EndToEndTest, SwitchesFollowThePlatform) {
  AddScore("Song.mus", {.title = "Andante"});
  const std::string listing = "Song.mus\tAndante\r\n";
  RunResult help = Run({"--help"});
  RunResult version = Run({"--version"});
  RunResult dashH = Run({"-h"});
  RunResult dashV = Run({"-v"});
  if (testing::kLongSwitchesTaken) {
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(help.out.starts_with("Clefdex v.1.0.\r\n"));
    EXPECT_TRUE(help.out.ends_with(testing::kUsageEnd));
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, "clefdex 1.0\r\n");
    EXPECT_EQ(dashH.exitStatus, 0);
    EXPECT_EQ(dashH.out, help.out);
    EXPECT_EQ(dashV.exitStatus, 1);
    EXPECT_EQ(dashV.out,
              "Unknown switch: -v\r\n"
              "Try 'clefdex --help' for more information.\r\n");
    for (const char* name : {"--help", "--version", "-h", "-v"}) {
      EXPECT_FALSE(fs::exists(Dir() / name)) << name;
    }
  } else {
    for (const RunResult* run : {&help, &version, &dashH, &dashV}) {
      EXPECT_EQ(run->exitStatus, 0);
      EXPECT_EQ(run->out, "");
    }
    for (const char* name : {"--help", "--version", "-h", "-v"}) {
      EXPECT_EQ(ReadFile(Dir() / name), listing) << name;
    }
  }
}

TEST_F(EndToEndTest, ATrailingCaretIsKeptAndNoZeroByteIsWritten) {
  CLEFDEX_REQUIRE_CONSOLE();
  AddScore("Song.mus", {.title = "Andante"});
  RunResult result = Run({"/t^t^"});
  EXPECT_EQ(ConsoleOf(result), "Andante^\r\n");
}

TEST_F(EndToEndTest, AReaderThatWentAwayEndsTheRunWithStatusOne) {
  AddScore("Song.mus", {.title = "Andante"});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a.txt", "b.txt"},
        std::vector<std::string>{"/?"}}) {
    RunResult result = Run(args, testing::StdoutTo::Closed);
    EXPECT_EQ(result.exitStatus, 1) << args[0];
    EXPECT_EQ(result.out, "");
  }
}


// -- The whole tree --------------------------------------------------------

// What a run of the tree writes: a folder named like a score cannot be read
// as a file; a score without a title in `titles` (its path from the top)
// is no Finale file.
struct TreeRun {
  std::string table;
  std::string messages;
};

TreeRun ExpectTree(const fs::path& dir,
                   const std::map<std::string, std::string>& titles) {
  TreeRun expected;
  for (const testing::TreeMatch& match : testing::TreeMatches(dir)) {
    if (match.entry.is_directory()) {
      expected.messages +=
          "Cannot read the file: " + match.path + ": File access denied\r\n";
    } else if (titles.contains(match.path)) {
      expected.table += match.path + "|" + titles.at(match.path) + "\r\n";
    }
  }
  return expected;
}

// A small archive: nested folders, a hidden one, an empty one, a folder
// named like a score with scores inside, names with a caret, files that
// are no score. Each score's title is its path with "/" between names.
class TreeTest : public EndToEndTest {
 protected:
  void SetUp() override {
    for (const char* path :
         {"Top.mus", "Piano/Prelude.mus", "Piano/Etudes/No^1.mus",
          "Piano/Etudes/Op. 10/No^2.mus", ".hidden/Secret.mus",
          "Old.mus/Inside.mus", "Choir/Year 2024/Motet.MUS"}) {
      AddAt(path);
    }
    fs::create_directories(Dir() / "Empty" / "Emptier");
    fixtures::WriteText(Dir() / "Piano" / "notes.txt", "notes");
    fixtures::WriteText(Dir() / "Piano" / "Plain.mus", "no score");
  }

  void AddAt(const std::string& path) {
    const fs::path file = Dir() / fs::path(path);
    fs::create_directories(file.parent_path());
    fixtures::WriteBytes(file, fixtures::FinaleScore({.title = path}));
    std::string named = path;
    std::ranges::replace(named, '/', testing::kSeparator[0]);
    titles_[named] = path;
  }

  TreeRun Expected() const { return ExpectTree(Dir(), titles_); }

  std::map<std::string, std::string> titles_;
};

TEST_F(TreeTest, EveryFolderBelowIsListedDepthFirstWithPathsFromTheTop) {
  const TreeRun expected = Expected();
  ASSERT_EQ(std::count(expected.table.begin(), expected.table.end(), '\n'), 7);
  for (const char* subfolders : {"/s", "-s"}) {
    RunResult result = Run({subfolders, "toc.txt", ".", "/t^f|^t"});
    EXPECT_EQ(result.exitStatus, 0) << subfolders;
    EXPECT_EQ(result.out, expected.messages) << subfolders;
    EXPECT_EQ(ReadFile(Dir() / "toc.txt"), expected.table) << subfolders;
  }
}

// Without the switch only the folder's own matches, as ever.
TEST_F(TreeTest, WithoutTheSwitchTheFolderAloneIsListed) {
  RunResult result = Run({"toc.txt", "/t^f|^t"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out,
            "Cannot read the file: Old.mus: File access denied\r\n");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Top.mus|Top.mus\r\n");
}

}  // namespace
}  // namespace clefdex
