// End-to-end cases that only POSIX systems can set up: FIFOs, symbolic
// links, the umask, /dev/full, pseudo-terminals, and file names that hold
// control bytes.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/end_to_end.h"

namespace clefdex {
namespace {

namespace fs = std::filesystem;
using testing::EndToEndTest;
using testing::kReportStart;
using testing::RunClefdex;
using testing::ReadFile;
using testing::RunResult;
using testing::StderrTo;
using testing::StdoutTo;

TEST_F(EndToEndTest, ADanglingLinkIsReportedAsNotFound) {
  AddScore("One.mus", {.title = "First"});
  fs::create_symlink("missing", Dir() / "Gone.mus");
  RunResult result = Run({"CON"});
  std::string expected;
  for (const std::string& name : ListedNames()) {
    expected += name == "Gone.mus"
                    ? "Cannot read the file: Gone.mus: File not found\r\n"
                    : "One.mus\tFirst\r\n";
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, expected);
}

// The name a link leads to counts as the name given does.
TEST_F(EndToEndTest, ALinkToAFileOfTheScoresKindIsRefusedAsTheOutput) {
  fixtures::WriteText(Dir() / "notes.mus", "Rehearsal notes\n");
  fs::create_symlink("notes.mus", Dir() / "toc.txt");
  RunResult result = Run({"toc.txt"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, std::string(kReportStart) + "File access denied.\r\n");
  EXPECT_EQ(ReadFile(Dir() / "notes.mus"), "Rehearsal notes\n");
}

TEST_F(EndToEndTest, TheOutputIsCreatedWithTheUsualPermissions) {
  mode_t mask = umask(0);
  umask(mask);
  Run({"toc.txt"});
  struct stat info;
  ASSERT_EQ(stat((Dir() / "toc.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// `text` as one word for sh, whatever bytes it holds.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Why the user nobody cannot run the program under test in `dir`, or ""
// when it can: the checkout or the test folder may lie in a folder that
// nobody may enter (a private home, a mktemp -d folder), and a wrapper
// such as valgrind must read the program as well as run it.
std::string WhyNobodyCannotRun(const fs::path& dir) {
  const std::string check =
      "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
      "'test -r \"$0\" && test -x \"$0\" && cd \"$1\"' " +
      ShellWord(CLEFDEX_EXE) + " " + ShellWord(dir.string()) +
      " >/dev/null 2>&1";
  if (std::system(check.c_str()) == 0) return "";
  return std::string("the user nobody cannot read and run ") + CLEFDEX_EXE +
         " in " + dir.string() + " (a folder on the way is closed to it)";
}

// A file that may be written but not read cannot show that it holds no
// score: one with bytes is refused and kept, an empty one takes the table.
// Root reads any file, so a run as root is made as the files' owner nobody.
TEST_F(EndToEndTest, AnOutputThatCannotBeReadIsKeptUnlessEmpty) {
  AddScore("Song.mus", {.title = "Andante"});
  const fs::path out = Dir() / "out";
  fs::create_directory(out);
  const std::vector<unsigned char> score =
      fixtures::FinaleScore({.title = "Kept"}, 30);
  fixtures::WriteBytes(out / "keep.mus", score);
  fixtures::WriteText(out / "empty.txt", "");
  std::vector<std::string> launcher;
  if (geteuid() == 0) {
    const std::string why = WhyNobodyCannotRun(Dir());
    if (!why.empty()) GTEST_SKIP() << why;
    for (const char* name : {"keep.mus", "empty.txt"}) {
      ASSERT_EQ(chown((out / name).c_str(), 65534, 65534), 0);
    }
    launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  for (const char* name : {"keep.mus", "empty.txt"}) {
    ASSERT_EQ(chmod((out / name).c_str(), 0222), 0);
  }

  RunResult kept = RunClefdex(
      {.args = {"out/keep.mus"}, .cwd = Dir(), .launcher = launcher});
  RunResult written = RunClefdex(
      {.args = {"out/empty.txt"}, .cwd = Dir(), .launcher = launcher});
  for (const char* name : {"keep.mus", "empty.txt"}) {
    ASSERT_EQ(chmod((out / name).c_str(), 0644), 0);
  }
  EXPECT_EQ(kept.exitStatus, 1);
  EXPECT_EQ(kept.out, std::string(kReportStart) + "File access denied.\r\n");
  EXPECT_EQ(ReadFile(out / "keep.mus"),
            std::string(score.begin(), score.end()));
  EXPECT_EQ(written.exitStatus, 0);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(ReadFile(out / "empty.txt"), "Song.mus\tAndante\r\n");
}

// A folder that is there but may not be listed is no empty folder: the
// run ends with the report, after the output was made (and left empty).
// Root lists any folder, so a run as root is made as the user nobody.
TEST_F(EndToEndTest, AFolderThatCannotBeListedEndsTheRunWithTheReport) {
  const fs::path denied = Dir() / "denied";
  fs::create_directory(denied);
  AddScore("denied/Song.mus", {.title = "Andante"});
  const fs::path out = Dir() / "out";
  fs::create_directory(out);
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  std::vector<std::string> launcher;
  if (geteuid() == 0) {
    const std::string why = WhyNobodyCannotRun(Dir());
    if (!why.empty()) GTEST_SKIP() << why;
    launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  ASSERT_EQ(chmod(denied.c_str(), 0), 0);
  RunResult result = RunClefdex({.args = {"denied", "out/toc.txt"},
                                 .cwd = Dir(),
                                 .launcher = launcher});
  ASSERT_EQ(chmod(denied.c_str(), 0755), 0);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, std::string(kReportStart) + "File access denied.\r\n");
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(fs::exists(out / "toc.txt"));
  EXPECT_EQ(ReadFile(out / "toc.txt"), "");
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

// A FIFO's bytes belong to its reader and a device may act when opened:
// neither is opened, and neither draws an entry or a message. The test
// holds both ends of the FIFO, so bytes that clefdex took would be missing.
TEST_F(EndToEndTest, FifosAndDevicesNamedAsScoresAreLeftAlone) {
  AddScore("Song.mus", {.title = "Andante"});
  ASSERT_EQ(mkfifo((Dir() / "pipe.mus").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", Dir() / "zero.mus");
  int fifo = open((Dir() / "pipe.mus").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  const std::string left = "bytes left for the reader";
  ASSERT_EQ(write(fifo, left.data(), left.size()),
            static_cast<ssize_t>(left.size()));

  RunResult result = Run({});
  char still[64] = {};
  ssize_t count = read(fifo, still, sizeof still);
  close(fifo);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "Song.mus\tAndante\r\n");
  EXPECT_EQ(std::string(still, count > 0 ? count : 0), left);
}

// The shell passes "" as an argument of its own; Windows never does, and
// here too it is no parameter: neither an output name nor an extra one.
TEST_F(EndToEndTest, EmptyArgumentsAreNoParameters) {
  AddScore("Song.mus", {.title = "Andante"});
  RunResult result = Run({"", "toc.txt", ""});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testing::ReadFile(Dir() / "toc.txt"), "Song.mus\tAndante\r\n");
}

// Started with an empty argv[0] (`exec -a ""`), the report names clefdex.
TEST_F(EndToEndTest, AReportWithoutAProgramNameNamesClefdex) {
  RunResult result = RunClefdex(
      {.args = {"no/such/folder/toc.txt"},
       .cwd = Dir(),
       .launcher = {"bash", "-c", "exec -a '' \"$0\" \"$@\""}});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, std::string(kReportStart) + "Invalid filename.\r\n");
}

// What each parameter of a command line is taken for, as the files made,
// the bytes written and the exit status show. "@" stands for the test's
// folder, an absolute path (under /tmp as a rule).
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  int exitStatus;
  std::string out;  // "<usage>" stands for the usage text
  std::vector<std::pair<std::string, std::string>> files;  // made by the run
  std::string err = "";  // what reaches standard error
};

class CommandLineEndToEndTest
    : public EndToEndTest,
      public ::testing::WithParamInterface<CommandLineCase> {};

constexpr const char* kListing = "Song.mus\tAndante\r\n";
constexpr const char* kUnixListing = "Song.mus\tAndante\n";
constexpr const char* kTryHelp =
    "Try 'clefdex --help' for more information.\r\n";
constexpr const char* kTryHelpUnix =
    "Try 'clefdex --help' for more information.\n";

TEST_P(CommandLineEndToEndTest, TakesEachParameterForWhatItIs) {
  const CommandLineCase& c = GetParam();
  const std::string dir = Dir().string();
  if (!dir.starts_with("/t")) GTEST_SKIP() << "the test folder is " << dir;
  AddScore("Song.mus", {.title = "Andante"});
  std::vector<std::string> args = c.args;
  for (std::string& arg : args) {
    if (arg.starts_with("@")) arg = dir + arg.substr(1);
  }
  std::string out = c.out;
  if (out.ends_with("<usage>")) {
    out.resize(out.size() - 7);
    out += Run({"--help"}).out;
  }

  RunResult result = RunClefdex({args, Dir()});

  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, c.err);
  std::vector<std::string> expectedNames = {"Song.mus"};
  for (const auto& [name, bytes] : c.files) {
    expectedNames.push_back(name);
    EXPECT_EQ(ReadFile(Dir() / name), bytes) << name;
  }
  std::vector<std::string> names = ListedNames();
  std::sort(names.begin(), names.end());
  std::sort(expectedNames.begin(), expectedNames.end());
  EXPECT_EQ(names, expectedNames);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineEndToEndTest,
    ::testing::ValuesIn(std::vector<CommandLineCase>{
        {"APathIntoAFolderIsTheOutput", {"@/toc.txt"}, 0, "",
         {{"toc.txt", kListing}}},
        {"ATemplate", {"/t^t"}, 0, "Andante\r\n", {}},
        {"ATemplateThatHoldsASlash", {"/t^f / ^t"}, 0,
         "Song.mus / Andante\r\n", {}},
        {"APathIntoAMissingFolderIsAnOutputThatFails",
         {"/nonexistent/x"}, 1,
         std::string(kReportStart) + "Invalid filename.\r\n", {}},
        {"AMistypedSwitch", {"--versio"}, 1,
         "Unknown switch: --versio\r\n" + std::string(kTryHelp), {}},
        {"AMistypedSwitchAfterSurplusOnes", {"a.txt", "b.txt", "--versio"},
         1, "Unknown switch: --versio\r\n" + std::string(kTryHelp), {}},
        {"AMistypedSwitchAfterHelp", {"--help", "--versio"}, 1,
         "Unknown switch: --versio\r\n" + std::string(kTryHelp), {}},
        {"AMistypedSwitchInUnixText", {"--utf8", "--versio"}, 1, "", {},
         "Unknown switch: --versio\n" + std::string(kTryHelpUnix)},
        // A word of one "-" is checked as a "--" word is; "-h" is the help.
        {"DashH", {"-h"}, 0, "<usage>", {}},
        {"DashV", {"-v"}, 1,
         "Unknown switch: -v\r\n" + std::string(kTryHelp), {}},
        {"DashUtf8AfterAFolder", {"@", "-utf8"}, 1,
         "Unknown switch: -utf8\r\n" + std::string(kTryHelp), {}},
        {"DashWordsAfterTheEndOfSwitches", {"--", "-version"}, 0, "",
         {{"-version", kListing}}},
        {"DashAloneIsAName", {"-"}, 0, "", {{"-", kListing}}},
        {"TheUsageStillWhole", {"-?"}, 0, "<usage>", {}},
        {"AMistypedSwitchAfterTheEndOfSwitches", {"--", "--versio"}, 0, "",
         {{"--versio", kListing}}},
        // Under "--utf8" standard output carries the table alone.
        {"Utf8First", {"--utf8", "a.txt", "b.txt"}, 0, "",
         {{"a.txt", kUnixListing}}, "Extra parameter: b.txt\n"},
        {"Utf8Between", {"a.txt", "--utf8", "b.txt"}, 0, "",
         {{"a.txt", kUnixListing}}, "Extra parameter: b.txt\n"},
        {"Utf8Last", {"/t^t", "con", "c.txt", "--utf8"}, 0, "Andante\n", {},
         "Extra parameter: c.txt\n"},
        {"Utf8OnTheConsole", {"/t^t", "--utf8"}, 0, "Andante\n", {}},
        {"Utf8VersionOnStandardOutput", {"a.txt", "b.txt", "--utf8",
         "--version"}, 0, "clefdex 1.0\n", {}, "Extra parameter: b.txt\n"},
        {"Utf8AfterTheEndOfSwitches", {"--", "--utf8"}, 0, "",
         {{"--utf8", kListing}}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// "clefdex --utf8 DIR '/t^t' | sort": standard output carries the table
// alone, and every message (a read failure, a warning, the failure report)
// goes to standard error in the same words, with LF. Merged again by
// "2>&1", both keep the run's order.
TEST_F(EndToEndTest, UnixTextKeepsStandardOutputForTheTable) {
  AddScore("Song.mus", {.title = "Andante"});
  fs::create_directory(Dir() / "Old.mus");
  const std::string readFailure =
      "Cannot read the file: Old.mus: File access denied\n";
  RunResult listed =
      RunClefdex({.args = {"--utf8", ".", "/t^t", "con", "extra"},
                  .cwd = Dir()});
  EXPECT_EQ(listed.exitStatus, 0);
  EXPECT_EQ(listed.out, "Andante\n");
  EXPECT_EQ(listed.err, "Extra parameter: extra\n" + readFailure);

  RunResult failed = RunClefdex(
      {.args = {"--utf8", "/nonexistent/x"}, .cwd = Dir()});
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, std::string(kReportStart) + "Invalid filename.\n");

  // A score handed over as standard output (">>Song.mus") refuses the run
  // before the command line is acted on; its report still ends with LF.
  const std::string score = ReadFile(Dir() / "Song.mus");
  RunResult refused = RunClefdex({.args = {"--utf8", "/t^t"},
                                  .cwd = Dir(),
                                  .stdoutTo = StdoutTo::File,
                                  .stdoutFile = "Song.mus",
                                  .appendToStdoutFile = true});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err, std::string(kReportStart) + "File access denied.\n");
  EXPECT_EQ(ReadFile(Dir() / "Song.mus"), score);

  RunResult merged = RunClefdex({.args = {"--utf8", "/t^t"},
                                 .cwd = Dir(),
                                 .stdoutTo = StdoutTo::File,
                                 .stdoutFile = "log",
                                 .stderrTo = StderrTo::Stdout});
  EXPECT_EQ(merged.exitStatus, 0);
  std::string inOrder;
  for (const std::string& name : ListedNames()) {
    if (name == "Old.mus") inOrder += readFailure;
    if (name == "Song.mus") inOrder += "Andante\n";
  }
  EXPECT_EQ(ReadFile(Dir() / "log"), inOrder);
}

// Without "--utf8" the messages stay among the entries on standard output.
TEST_F(EndToEndTest, WithoutUnixTextTheMessagesStayOnStandardOutput) {
  AddScore("Song.mus", {.title = "Andante"});
  fs::create_directory(Dir() / "Old.mus");
  RunResult result = Run({"/t^t", "con", "extra"});
  std::string expected = "Extra parameter: extra\r\n";
  for (const std::string& name : ListedNames()) {
    if (name == "Old.mus") {
      expected += "Cannot read the file: Old.mus: File access denied\r\n";
    }
    if (name == "Song.mus") expected += "Andante\r\n";
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, expected);
}

// After "--" the same path is the output file, and "-?" a name too.
TEST_F(EndToEndTest, AfterTheEndOfSwitchesAPathIsAName) {
  const std::string path = (Dir() / "toc.txt").string();
  fs::create_directory(Dir() / "d");
  AddScore("d/Song.mus", {.title = "Andante"});
  RunResult result = Run({"d", "--", path, "-?"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "Extra parameter: -?\r\n");
  EXPECT_EQ(testing::ReadFile(path), "Song.mus\tAndante\r\n");
}

// The standard streams as a shell hands them over, over a score or over a
// table, with and without a surplus parameter, with the table on standard
// output or named: a score is never written and refuses the run, its
// report going to standard error where that is another place; a table
// opened at its start ends up holding exactly what this run wrote, one
// opened for appending keeps what it held before.
enum class StreamRedirection {
  ScoreReadWrite,  ///< 1<>song.mus
  ScoreAppend,     ///< >>song.mus
  ScoreAppendBoth, ///< >>song.mus 2>&1
  TableReadWrite,  ///< 1<>toc.txt
  TableAppend,     ///< >>toc.txt
};

struct StreamCase {
  std::string name;
  StreamRedirection redirection;
  bool surplus;
  bool named;
};

std::vector<StreamCase> StreamCases() {
  const std::pair<StreamRedirection, const char*> redirections[] = {
      {StreamRedirection::ScoreReadWrite, "ScoreReadWrite"},
      {StreamRedirection::ScoreAppend, "ScoreAppend"},
      {StreamRedirection::ScoreAppendBoth, "ScoreAppendBothStreams"},
      {StreamRedirection::TableReadWrite, "TableReadWrite"},
      {StreamRedirection::TableAppend, "TableAppend"},
  };
  std::vector<StreamCase> cases;
  for (const auto& [redirection, name] : redirections) {
    for (bool surplus : {false, true}) {
      for (bool named : {false, true}) {
        cases.push_back({std::string(name) + (surplus ? "WithSurplus" : "") +
                             (named ? "Named" : "OnStandardOutput"),
                         redirection, surplus, named});
      }
    }
  }
  return cases;
}

class StandardStreamTest : public EndToEndTest,
                           public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StandardStreamTest, NoScoreIsWrittenAndATableHoldsThisRun) {
  const StreamCase& c = GetParam();
  fs::create_directory(Dir() / "scores");
  AddScore("scores/Song.mus", {.title = "Andante"});
  const std::vector<unsigned char> scoreBytes =
      fixtures::FinaleScore({.title = "Kept"}, 2000);
  const std::string score(scoreBytes.begin(), scoreBytes.end());
  const std::string oldTable = "an old table, longer than the new one\r\n";
  fixtures::WriteBytes(Dir() / "song.mus", scoreBytes);
  fixtures::WriteText(Dir() / "toc.txt", oldTable);

  const bool onScore = c.redirection == StreamRedirection::ScoreReadWrite ||
                       c.redirection == StreamRedirection::ScoreAppend ||
                       c.redirection == StreamRedirection::ScoreAppendBoth;
  const std::string stdoutFile = onScore ? "song.mus" : "toc.txt";
  // The output named is standard output's own file; the surplus is a
  // second folder, which leaves the output's default alone.
  std::vector<std::string> args = {"scores"};
  if (c.named) args.push_back(stdoutFile);
  if (c.surplus) args.push_back("scores");
  const bool readWrite = c.redirection == StreamRedirection::ScoreReadWrite ||
                         c.redirection == StreamRedirection::TableReadWrite;
  const bool both = c.redirection == StreamRedirection::ScoreAppendBoth;
  RunResult result =
      RunClefdex({.args = args,
                  .cwd = Dir(),
                  .stdoutTo = StdoutTo::File,
                  .stdoutFile = stdoutFile,
                  .appendToStdoutFile = !readWrite,
                  .readWriteStdoutFile = readWrite,
                  .stderrTo = both ? StderrTo::Stdout : StderrTo::Pipe});

  EXPECT_EQ(ReadFile(Dir() / "song.mus"), score);
  if (onScore) {
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, both ? "" : std::string(kReportStart) +
                                          "File access denied.\r\n");
    EXPECT_EQ(ReadFile(Dir() / "toc.txt"), oldTable);
    return;
  }
  const std::string written =
      std::string(c.surplus ? "Extra parameter: scores\r\n" : "") +
      "Song.mus\tAndante\r\n";
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"),
            c.redirection == StreamRedirection::TableAppend
                ? oldTable + written
                : written);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardStreamTest,
                         ::testing::ValuesIn(StreamCases()),
                         [](const auto& info) { return info.param.name; });

// Standard error is an output too: over a score it refuses the run, whose
// report then goes to standard output; appended to a log, it keeps the log.
TEST_F(EndToEndTest, StandardErrorOverAScoreRefusesTheRun) {
  AddScore("Song.mus", {.title = "Andante"});
  const std::vector<unsigned char> score =
      fixtures::FinaleScore({.title = "Kept"}, 40);
  fs::create_directory(Dir() / "out");
  fixtures::WriteBytes(Dir() / "out" / "keep.mus", score);
  fixtures::WriteText(Dir() / "out" / "log.txt", "log\r\n");
  auto launcherTo = [](const char* file) {
    return std::vector<std::string>{
        "bash", "-c", std::string("exec \"$0\" \"$@\" 2>>") + file};
  };
  RunResult refused = RunClefdex(
      {.args = {"toc.txt"}, .cwd = Dir(), .launcher = launcherTo("out/keep.mus")});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.out, std::string(kReportStart) + "File access denied.\r\n");
  EXPECT_EQ(ReadFile(Dir() / "out" / "keep.mus"),
            std::string(score.begin(), score.end()));
  EXPECT_FALSE(fs::exists(Dir() / "toc.txt"));

  RunResult logged = RunClefdex(
      {.args = {"toc.txt"}, .cwd = Dir(), .launcher = launcherTo("out/log.txt")});
  EXPECT_EQ(logged.exitStatus, 0);
  EXPECT_EQ(logged.out, "");
  EXPECT_EQ(ReadFile(Dir() / "out" / "log.txt"), "log\r\n");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Song.mus\tAndante\r\n");
}

// A score refused as the table, or as a standard stream, is looked at
// without its access time being moved (the test runs as the file's owner,
// to whom the system allows that): a backup or sync tool sees no use of
// it. Its access time is set well before its change, which a read would
// otherwise move to now under any of the usual mount options.
TEST_F(EndToEndTest, ARefusedScoreKeepsItsAccessTime) {
  fs::create_directory(Dir() / "scores");
  AddScore("scores/Song.mus", {.title = "Andante"});
  const std::vector<unsigned char> score =
      fixtures::FinaleScore({.title = "Kept"}, 2000);
  const fs::path kept = Dir() / "keep.mus";
  fixtures::WriteBytes(kept, score);
  const timespec times[2] = {{.tv_sec = 1000000000, .tv_nsec = 0},
                             {.tv_sec = 0, .tv_nsec = UTIME_OMIT}};
  auto accessTime = [&] {
    struct stat info {};
    EXPECT_EQ(stat(kept.c_str(), &info), 0);
    return info.st_atim.tv_sec;
  };
  for (const std::string redirection :
       {"", "1<>keep.mus", ">>keep.mus", "2>>keep.mus"}) {
    ASSERT_EQ(utimensat(AT_FDCWD, kept.c_str(), times, 0), 0);
    std::vector<std::string> args = {"scores"};
    if (redirection.empty()) args.push_back("keep.mus");
    RunResult result = RunClefdex(
        {.args = args,
         .cwd = Dir(),
         .launcher = {"bash", "-c", "exec \"$0\" \"$@\" " + redirection}});
    EXPECT_EQ(result.exitStatus, 1) << redirection;
    EXPECT_EQ(accessTime(), 1000000000) << redirection;
    EXPECT_EQ(ReadFile(kept), std::string(score.begin(), score.end()));
  }
}

// A standard stream that the shell opened at its start without emptying it
// ("1<>", "2<>") is emptied just before its first byte, and not at all by a
// run that writes nothing to it: it then holds what it held. The named
// table that is standard output's own file is emptied as any table is.
struct StartOpenedStreamCase {
  const char* name;
  std::vector<std::string> args;
  std::string redirection;  // after the program's arguments, for bash
  std::string kept;         // keep.log afterwards; "<old>" as it was
  std::string out = "";
  int exitStatus = 0;
};

class StartOpenedStreamTest
    : public EndToEndTest,
      public ::testing::WithParamInterface<StartOpenedStreamCase> {};

TEST_P(StartOpenedStreamTest, IsEmptiedOnlyBeforeItsFirstByte) {
  const StartOpenedStreamCase& c = GetParam();
  if (c.redirection.find("/dev/full") != std::string::npos) {
    CLEFDEX_REQUIRE_DEV_FULL();
  }
  fs::create_directory(Dir() / "scores");
  fs::create_directory(Dir() / "none");
  AddScore("scores/Song.mus", {.title = "Andante"});
  const std::string old = "an old log, longer than any line of the run\n";
  fixtures::WriteText(Dir() / "keep.log", old);
  RunResult result = RunClefdex(
      {.args = c.args,
       .cwd = Dir(),
       .launcher = {"bash", "-c", "exec \"$0\" \"$@\" " + c.redirection}});
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(ReadFile(Dir() / "keep.log"), c.kept == "<old>" ? old : c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartOpenedStreamTest,
    ::testing::ValuesIn(std::vector<StartOpenedStreamCase>{
        {"ErrorUnwrittenAfterTheVersion", {"--version"}, "2<>keep.log",
         "<old>", "clefdex 1.0\r\n"},
        {"ErrorUnwrittenAfterATable", {"scores"}, "2<>keep.log", "<old>",
         kListing},
        {"ErrorTakesTheReport", {"scores"}, "1>/dev/full 2<>keep.log",
         std::string(kReportStart) + "I/O error 112.\r\n", "", 1},
        {"OutputUnwrittenBesideANamedTable", {"scores", "toc.txt"},
         "1<>keep.log", "<old>"},
        {"OutputUnwrittenByAnEmptyFolder", {"none"}, "1<>keep.log", "<old>"},
        {"OutputTakesAWarning", {"scores", "toc.txt", "extra.txt"},
         "1<>keep.log", "Extra parameter: extra.txt\r\n"},
        {"OutputTakesTheTable", {"scores"}, "1<>keep.log", kListing},
        {"OutputTakesTheReport", {"scores", "/nonexistent/toc.txt"},
         "1<>keep.log", std::string(kReportStart) + "Invalid filename.\r\n",
         "", 1},
        {"BothUnwritten", {"scores", "toc.txt"}, "1<>keep.log 2>&1", "<old>"},
        {"BothTakeTheTableOnce", {"scores"}, "1<>keep.log 2>&1", kListing},
        {"TheNamedTableOfAnEmptyFolder", {"none", "keep.log"}, "1<>keep.log",
         ""},
        {"TheNamedTable", {"scores", "keep.log"}, "1<>keep.log", kListing},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Every failure to write ends the run with status 1 and leaves the scores,
// and any file that the run did not come to write, as they were. The
// warning of an extra parameter goes out before the output is emptied:
// when it cannot be written, the run ends there and the file named as
// output is kept. Where standard output itself fails, the report goes to
// standard error, but not for a reader that has gone: it chose to stop.
// An output this run made before a warning failed is removed again: the
// folder holds what it held before.
struct WriteFailureCase {
  const char* name;
  std::vector<std::string> args;
  StdoutTo stdoutTo;
  std::string out;
  std::string err = "";
};

class WriteFailureTest : public EndToEndTest,
                         public ::testing::WithParamInterface<WriteFailureCase> {
};

TEST_P(WriteFailureTest, EndsWithStatusOneAndChangesNoFile) {
  const WriteFailureCase& c = GetParam();
  if (c.stdoutTo == StdoutTo::DevFull ||
      std::find(c.args.begin(), c.args.end(), "/dev/full") != c.args.end()) {
    CLEFDEX_REQUIRE_DEV_FULL();
  }
  fs::create_directory(Dir() / "scores");
  const std::vector<unsigned char> score =
      fixtures::FinaleScore({.title = "Andante"}, 2000);
  fixtures::WriteBytes(Dir() / "scores" / "Song.mus", score);
  fixtures::WriteText(Dir() / "keep.txt", "kept\r\n");
  const auto namesInDir = [this] {
    std::vector<std::string> names = ListedNames();
    std::ranges::sort(names);
    return names;
  };
  const std::vector<std::string> before = namesInDir();
  RunResult result = RunClefdex({c.args, Dir(), c.stdoutTo});
  EXPECT_EQ(namesInDir(), before);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(ReadFile(Dir() / "scores" / "Song.mus"),
            std::string(score.begin(), score.end()));
  EXPECT_EQ(ReadFile(Dir() / "keep.txt"), "kept\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailureTest,
    ::testing::ValuesIn(std::vector<WriteFailureCase>{
        {"OutputIsAFullDevice", {"scores", "/dev/full"}, StdoutTo::Pipe,
         std::string(kReportStart) + "I/O error 112.\r\n"},
        {"ConsoleIsAFullDevice", {"scores"}, StdoutTo::DevFull, "",
         std::string(kReportStart) + "I/O error 112.\r\n"},
        {"ConsoleReaderHasGone", {"scores"}, StdoutTo::Closed, ""},
        {"WarningCannotBeWritten", {"scores", "keep.txt", "extra.txt"},
         StdoutTo::DevFull, "",
         std::string(kReportStart) + "I/O error 112.\r\n"},
        {"WarningsReaderHasGone", {"scores", "keep.txt", "extra.txt"},
         StdoutTo::Closed, ""},
        {"WarningCannotBeWrittenBeforeANewOutput",
         {"scores", "new2", "extra"}, StdoutTo::DevFull, "",
         std::string(kReportStart) + "I/O error 112.\r\n"},
        {"WarningsReaderHasGoneBeforeANewOutput", {"scores", "new2", "extra"},
         StdoutTo::Closed, ""},
    }),
    [](const auto& info) { return std::string(info.param.name); });


// -- The whole tree ----------------------------------------------------------

// Links to a folder are not entered (one named like a score is a match, read
// as the folder it leads to); names keep their bytes; a folder that may not
// be listed is told in its place, and the run goes on past it. Root lists
// any folder, so a run as root is made as nobody.
TEST_F(EndToEndTest, ATreeKeepsOutOfLinksAndTellsAFolderItCannotList) {
  for (const char* path : {"Piano/Prelude.mus", "Caf\xE9/\xE9t\xE9^1.mus",
                           "Locked/Hidden.mus", "Zed/Last.mus"}) {
    fs::create_directories((Dir() / path).parent_path());
    fixtures::WriteBytes(Dir() / path, fixtures::FinaleScore({.title = "T"}));
  }
  fs::create_directory_symlink("Piano", Dir() / "ToPiano");
  fs::create_directory_symlink("Piano", Dir() / "Linked.mus");
  std::vector<std::string> launcher;
  if (geteuid() == 0) {
    const std::string why = WhyNobodyCannotRun(Dir());
    if (!why.empty()) GTEST_SKIP() << why;
    launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  ASSERT_EQ(chmod((Dir() / "Locked").c_str(), 0), 0);
  RunResult result =
      RunClefdex({.args = {"-r"}, .cwd = Dir(), .launcher = launcher});
  ASSERT_EQ(chmod((Dir() / "Locked").c_str(), 0755), 0);

  std::string expected = "Cannot read the file: Linked.mus: File access denied\r\n";
  for (const std::string& name : ListedNames()) {
    if (name == "Piano") expected += "Piano/Prelude.mus\tT\r\n";
    if (name == "Caf\xE9") expected += "Caf\xE9/\xE9t\xE9^1.mus\tT\r\n";
    if (name == "Zed") expected += "Zed/Last.mus\tT\r\n";
    if (name == "Locked") {
      expected += "Cannot read the folder: Locked: File access denied\r\n";
    }
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, expected);
}

// A bind mount of a folder above, inside it, is a way round for ever: the
// folder is on the way down already and is not entered again.
TEST_F(EndToEndTest, ATreeDoesNotEnterAFolderAlreadyOnTheWayDown) {
  fixtures::WriteBytes(Dir() / "Top.mus", fixtures::FinaleScore({.title = "T"}));
  fs::create_directories(Dir() / "A" / "Again");
  fixtures::WriteBytes(Dir() / "A" / "One.mus",
                       fixtures::FinaleScore({.title = "1"}));
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no mount namespace for the bind mount (unshare -rm)";
  }
  RunResult result = RunClefdex(
      {.args = {"-s", "/t^f"},
       .cwd = Dir(),
       .launcher = {"unshare", "-rm", "sh", "-c",
                    "mount --bind . A/Again && exec \"$0\" \"$@\""}});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "Top.mus\r\nA/One.mus\r\n");
}

}  // namespace
}  // namespace clefdex
