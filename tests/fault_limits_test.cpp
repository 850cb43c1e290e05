// Runs the built clefdex against limits that run out (descriptors, a
// search that fails part way, statx refused) and over a whole tree: every
// score it can still read is listed, and the run ends as it must.

#include "tests/support/fault_injection.h"

namespace clefdex::fault_injection {
namespace {

// -- Limits that run out -----------------------------------------------------

// A score that cannot be opened for want of a descriptor is no fault of that
// file: every later one would fail the same way. The run ends with the
// report rather than name every file unreadable and pass for a success.
TEST_F(FaultInjectionTest, NoDescriptorLeftForAScoreEndsTheRun) {
  if (testing::RunsUnderWrapper()) {
    GTEST_SKIP() << "the wrapper takes descriptors of its own";
  }
  for (const char* name : {"a.mus", "b.mus", "c.mus", "d.mus", "e.mus"}) {
    AddScore(name, {.title = "S"});
  }
  // 0, 1, 2 and the search's own: none is left for a score.
  RunResult onConsole = Run({.args = {"scores"}, .openFileLimit = 4});
  EXPECT_EQ(onConsole.exitStatus, 1);
  EXPECT_EQ(onConsole.out, Report("Too many open files"));
  // And one more for the table.
  RunResult intoFile = Run({.args = {"scores", "toc.txt"}, .openFileLimit = 5});
  EXPECT_EQ(intoFile.exitStatus, 1);
  EXPECT_EQ(intoFile.out, Report("Too many open files"));
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "");
}

// Part way through the folder, by the process's limit (EMFILE) or the
// system's (ENFILE): the entries of the scores listed before the one that
// found no descriptor, then the report.
TEST_F(FaultInjectionTest, OutOfDescriptorsPartWayKeepsTheEntriesBefore) {
  if (testing::RunsUnderWrapper() || system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs strace, and no wrapper";
  }
  std::map<std::string, std::string> titles;
  for (const char* name : {"a.mus", "b.mus", "c.mus", "d.mus", "e.mus",
                           "f.mus", "g.mus"}) {
    titles[name] = std::string("Title of ") + name;
    AddScore(name, {.title = titles[name]});
  }
  const fs::path log = Dir() / "opens.log";
  // Which open is the fourth score's: a run without a fault shows it, after
  // whatever the program opens first (a shared build's libraries).
  Run({.args = {"scores"},
       .launcher = UnderStrace({"-qq", "-o", log.string(), "-e",
                                "trace=openat"})});
  int opens = 0;
  int scores = 0;
  {
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line) && scores < 4;) {
      if (!line.starts_with("openat(")) continue;
      ++opens;
      if (line.find(".mus\"") != std::string::npos) ++scores;
    }
  }
  ASSERT_EQ(scores, 4);
  // A refusal that passes is met by the one more try of the same open: the
  // whole table. One that lasts ends the run after the entries before.
  for (const char* error : {"EMFILE", "ENFILE"}) {
    for (const bool lasts : {false, true}) {
      std::string fault = "inject=openat:error=";
      fault.append(error).append(":when=").append(std::to_string(opens));
      if (lasts) fault += "+";
      RunResult result = Run(
          {.args = {"scores"},
           .launcher = UnderStrace({"-qq", "-o", log.string(), "-e",
                                    "trace=openat", "-e", fault})});
      std::istringstream lines(ReadFile(log));
      std::string line;
      std::string failed;
      int injected = 0;
      while (std::getline(lines, line)) {
        if (line.find("(INJECTED)") == std::string::npos) continue;
        const std::size_t open = line.find('"');
        if (injected++ == 0) {
          failed = line.substr(open + 1, line.find('"', open + 1) - open - 1);
        }
      }
      ASSERT_TRUE(titles.contains(failed)) << error << ": " << failed;
      std::map<std::string, std::string> before;
      for (const auto& entry : fs::directory_iterator(Scores())) {
        const std::string name = entry.path().filename().string();
        if (name == failed) break;
        before[name] = titles[name];
      }
      EXPECT_EQ(before.size(), 3u) << error;
      if (!lasts) {
        EXPECT_EQ(injected, 1) << error;
        EXPECT_EQ(result.exitStatus, 0) << error;
        EXPECT_EQ(result.out, Entries(titles)) << error;
        continue;
      }
      EXPECT_EQ(injected, 2) << error << ": one more try, then no other";
      EXPECT_EQ(result.exitStatus, 1) << error;
      EXPECT_EQ(result.out, Entries(before) + Report("Too many open files"))
          << error;
    }
  }
}

// A search that cannot start for want of a descriptor, or fails on the way
// (a disk error while the folder is read), would leave a table that looks
// complete: the run ends with the report, after the entries written so far.
// A kernel or a sandbox that refuses statx (ENOSYS, EPERM) changes
// nothing: the type of a folder, a link or a FIFO named like a score is
// then asked of the plain stat.
TEST_F(FaultInjectionTest, AStatxRefusedChangesNothing) {
  if (testing::RunsUnderWrapper() || system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs strace, and no wrapper";
  }
  AddScore("Song.mus", {.title = "Andante"});
  fs::create_directory(Scores() / "Folder.mus");
  fs::create_symlink("Song.mus", Scores() / "Link.mus");
  fs::create_symlink("missing", Scores() / "Dangling.mus");
  ASSERT_EQ(mkfifo((Scores() / "Pipe.mus").c_str(), 0600), 0);
  const RunResult plain = Run({.args = {"scores"}});
  EXPECT_EQ(plain.exitStatus, 0);
  EXPECT_NE(plain.out.find("Link.mus\tAndante\r\n"), std::string::npos)
      << plain.out;
  for (const char* refusal : {"EPERM", "ENOSYS"}) {
    const RunResult refused = Run(
        {.args = {"scores"},
         .launcher = UnderStrace(
             {"-f", "-qq", "-o", "/dev/null", "-e",
              std::string("inject=statx:error=") + refusal})});
    EXPECT_EQ(refused.exitStatus, plain.exitStatus) << refusal;
    EXPECT_EQ(refused.out, plain.out) << refusal;
  }
}

TEST_F(FaultInjectionTest, ASearchThatFailsEndsTheRunWithTheReport) {
  if (testing::RunsUnderWrapper() || system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs strace, and no wrapper";
  }
  AddScore("a.mus", {.title = "A"});
  AddScore("b.mus", {.title = "B"});
  // 0, 1, 2 and the table's: none is left for the folder.
  RunResult noDescriptor =
      Run({.args = {"scores", "toc.txt"}, .openFileLimit = 4});
  EXPECT_EQ(noDescriptor.exitStatus, 1);
  EXPECT_EQ(noDescriptor.out, Report("Too many open files"));
  // The first read of the folder brings every entry; the second, which
  // would tell its end, fails.
  RunResult ioError = Run(
      {.args = {"scores"},
       .launcher = UnderStrace({"-qq", "-o", "/dev/null", "-e",
                                "inject=getdents64:error=EIO:when=2"})});
  EXPECT_EQ(ioError.exitStatus, 1);
  EXPECT_EQ(ioError.out, Entries({{"a.mus", "A"}, {"b.mus", "B"}}) +
                             Report("I/O error 5"));
}

// A folder read that fails part way, after entries were made: the table
// named on the command line gets the entries made so far before the report,
// as standard output does; the report tells that the table is incomplete.
// Long names fill the first read of the folder (256 KiB) before its end.
TEST_F(FaultInjectionTest, AFailurePartWayKeepsTheEntriesInTheNamedTable) {
  if (testing::RunsUnderWrapper() || system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs strace, and no wrapper";
  }
  constexpr int kScores = 2000;
  for (int i = 0; i < kScores; ++i) {
    const std::string number = std::to_string(i);
    AddScore(number + std::string(150, 'x') + ".mus", {.title = number});
  }
  const std::vector<std::string> failingSecondRead = UnderStrace(
      {"-qq", "-o", "/dev/null", "-e", "inject=getdents64:error=EIO:when=2"});
  RunResult onStandardOutput =
      Run({.args = {"scores"}, .launcher = failingSecondRead});
  RunResult named =
      Run({.args = {"scores", "toc.txt"}, .launcher = failingSecondRead});
  EXPECT_EQ(named.exitStatus, 1);
  EXPECT_EQ(named.out, Report("I/O error 5"));
  const std::string table = ReadFile(Dir() / "toc.txt");
  EXPECT_EQ(table + Report("I/O error 5"), onStandardOutput.out);
  const auto lines = std::count(table.begin(), table.end(), '\n');
  EXPECT_GT(lines, 0);
  EXPECT_LT(lines, kScores);
}

// -- The whole tree ------------------------------------------------------------

// A subfolder whose listing fails part way is told after the matches it
// gave, and the run goes on into the subfolders it had shown: the folder's
// own listing is read once to its end (two reads), then the subfolder's
// (its second read fails), then the one below it. The top's listing
// failing ends the run, as for a folder alone.
TEST_F(FaultInjectionTest, ASubfolderListingThatFailsPartWayIsToldAndTheRunGoesOn) {
  if (testing::RunsUnderWrapper() || system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs strace, and no wrapper";
  }
  AddScore("a.mus", {.title = "A"});
  fs::create_directories(Scores() / "sub" / "deeper");
  AddScore("sub/b.mus", {.title = "B"});
  AddScore("sub/deeper/c.mus", {.title = "C"});
  auto failingRead = [](int when) {
    return UnderStrace({"-qq", "-o", "/dev/null", "-e",
                        "inject=getdents64:error=EIO:when=" +
                            std::to_string(when)});
  };
  RunResult sub = Run({.args = {"scores", "/s"}, .launcher = failingRead(4)});
  EXPECT_EQ(sub.exitStatus, 0);
  EXPECT_EQ(sub.out,
            "a.mus\tA\r\nsub/b.mus\tB\r\n"
            "Cannot read the folder: sub: I/O error 5\r\n"
            "sub/deeper/c.mus\tC\r\n");
  RunResult top = Run({.args = {"scores", "/s"}, .launcher = failingRead(2)});
  EXPECT_EQ(top.exitStatus, 1);
  EXPECT_EQ(top.out, "a.mus\tA\r\n" + Report("I/O error 5"));
}

// However deep the tree, a run needs no more descriptors than for one
// folder: 0, 1, 2, the table, the folder searched, the folder being
// listed and the score being read.
TEST_F(FaultInjectionTest, ADeepTreeFitsInEightDescriptors) {
  if (testing::RunsUnderWrapper()) {
    GTEST_SKIP() << "a wrapper such as valgrind needs descriptors of its own";
  }
  std::string path;
  std::string expected;
  for (int level = 0; level < 40; ++level) {
    // Appended piece by piece: GCC 12 at -O3 takes the one expression for
    // an overlapping copy (-Wrestrict) and fails a -Werror build.
    path += 'L';
    path += std::to_string(level);
    path += '/';
    fs::create_directories(Scores() / path);
    AddScore(path + "s.mus", {.title = std::to_string(level)});
    expected += path + "s.mus\r\n";
  }
  RunResult result = Run({.args = {"scores", "-s", "toc.txt", "/t^f"},
                          .openFileLimit = 8});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), expected);
}

}  // namespace
}  // namespace clefdex::fault_injection
