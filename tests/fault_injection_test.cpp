// Runs the built clefdex against faults of the system around it: outputs
// that fail, limits that run out, files that change under it, special files
// and odd names. Each run must end with the right message and exit status,
// list every score it can still read, and change nothing but its output.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/end_to_end.h"
#include "tests/support/fuse_share.h"
#include "tests/support/screen.h"

namespace clefdex {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using testing::AsanOptionsWith;
using testing::HasMusExtension;
using testing::kReportStart;
using testing::ReadFile;
using testing::RunClefdex;
using testing::RunRequest;
using testing::RunResult;
using testing::StdoutTo;
using testing::UnderStrace;

std::string Report(const std::string& message) {
  return std::string(kReportStart) + message + ".\r\n";
}

// What a directory holds, entry by entry: its type and, for a regular file
// its bytes, for a link its target. Used to show that a run changed nothing
// but its output.
using Snapshot = std::map<std::string, std::string>;

Snapshot TakeSnapshot(const fs::path& dir) {
  Snapshot snapshot;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    fs::file_status status = entry.symlink_status();
    std::string& what = snapshot[name];
    what = std::to_string(static_cast<int>(status.type())) + ":";
    if (status.type() == fs::file_type::regular) {
      what += ReadFile(entry.path());
    } else if (status.type() == fs::file_type::symlink) {
      what += fs::read_symlink(entry.path()).string();
    }
  }
  return snapshot;
}

class FaultInjectionTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return temp_.path(); }
  fs::path Scores() const { return Dir() / "scores"; }

  void SetUp() override { fs::create_directory(Scores()); }

  void AddScore(const std::string& name, const fx::ScoreFields& fields) {
    fx::WriteBytes(Scores() / name, fx::FinaleScore(fields, 2000));
  }

  // Runs clefdex in Dir() and checks what every run must keep: standard
  // error holding `err` (nothing, unless standard output failed), and the
  // scores exactly as they were.
  RunResult Run(RunRequest request, const std::string& err = "") {
    const Snapshot before = TakeSnapshot(Scores());
    request.cwd = Dir();
    RunResult result = RunClefdex(request);
    EXPECT_EQ(result.err, err) << "standard error";
    EXPECT_EQ(TakeSnapshot(Scores()), before) << "the scores must not change";
    return result;
  }

  // The entries the default template gives for the scores, in search order;
  // `titles` maps each score's name to its title.
  std::string Entries(const std::map<std::string, std::string>& titles) const {
    std::string entries;
    for (const auto& entry : fs::directory_iterator(Scores())) {
      std::string name = entry.path().filename().string();
      auto title = titles.find(name);
      if (title != titles.end()) entries += name + "\t" + title->second + "\r\n";
    }
    return entries;
  }

  testing::TempDir temp_;
};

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

// -- Libraries preloaded into clefdex ----------------------------------------

// Makes `request` a run of CLEFDEX_PRELOADABLE_EXE with `library` preloaded
// and `settings` (NAME=VALUE) in its environment.
void Preload(RunRequest& request, const std::string& library,
             std::vector<std::string> settings) {
  request.launcher = {"env", "LD_PRELOAD=" + library,
                      AsanOptionsWith("verify_asan_link_order=0")};
  for (std::string& setting : settings) {
    request.launcher.push_back(std::move(setting));
  }
  request.executable = CLEFDEX_PRELOADABLE_EXE;
}

// Why a run with `library` preloaded would not have its faults, or "" when
// the library loads. A program that loads no library (a statically linked
// one) runs as if it were not there, and the test would pass untested. So
// a run over an empty folder asks the library to create a file as it loads
// (tests/support/preload_proof.h), once for each library.
std::string PreloadRefusal(const std::string& library) {
  static std::map<std::string, std::string> refusals;
  auto known = refusals.find(library);
  if (known != refusals.end()) return known->second;
  testing::TempDir dir;
  fs::create_directory(dir.path() / "empty");
  const fs::path proof = dir.path() / "loaded";
  RunRequest request{.args = {"empty"}, .cwd = dir.path()};
  Preload(request, library, {"CLEFDEX_PRELOAD_PROOF=" + proof.string()});
  RunClefdex(request);
  std::string& refusal = refusals[library];
  if (!fs::exists(proof)) {
    refusal = library + " did not load into " + CLEFDEX_PRELOADABLE_EXE +
              " (a statically linked program loads none)";
  }
  return refusal;
}

// Skips the test unless `library` loads; then makes `request` a run with it
// preloaded and the settings that follow.
#define CLEFDEX_REQUIRE_PRELOAD(request, library, ...)           \
  do {                                                           \
    const std::string refusal = PreloadRefusal(library);         \
    if (!refusal.empty()) GTEST_SKIP() << refusal;               \
    Preload(request, library, __VA_ARGS__);                      \
  } while (false)

// -- Reads that the file system cuts short -----------------------------------

// Every read of a file gives at most 100 bytes, and every other one is
// interrupted (tests/support/short_reads.cpp): the header must still arrive
// whole, up to the end of a file shorter than the header.
TEST_F(FaultInjectionTest, ReadsCutShortStillBringTheWholeHeader) {
  const std::string description(600, 'd');
  fx::WriteBytes(Scores() / "long.mus",
                 fx::FinaleScore({.title = "Long", .composer = "Composer",
                                  .description = description},
                                 2000));
  // Ends inside its title: 230 bytes, the title's first 14 among them.
  fx::WriteBytes(Scores() / "short.mus",
                 fx::FinaleScore({.title = "Ends inside its title"}, 230));
  RunRequest request{.args = {"scores", "/t^f|^t|^c|^d"}};
  CLEFDEX_REQUIRE_PRELOAD(request, CLEFDEX_SHORT_READS, {});
  RunResult result = Run(request);
  std::string expected;
  for (const auto& entry : fs::directory_iterator(Scores())) {
    expected += entry.path().filename() == "long.mus"
                    ? "long.mus|Long|Composer|" + description + "\r\n"
                    : "short.mus|Ends inside it||\r\n";
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, expected);
}

// With the same reads, an existing score named as the output is seen for
// what it is, however little each read of its start brings, and kept.
TEST_F(FaultInjectionTest, ReadsCutShortStillShowAScoreNamedAsOutput) {
  AddScore("Song.mus", {.title = "Andante"});
  RunRequest request{.args = {"scores", "scores/Song.mus"}};
  CLEFDEX_REQUIRE_PRELOAD(request, CLEFDEX_SHORT_READS, {});
  RunResult result = Run(request);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, Report("File access denied"));
}

// -- Files that change between the search and the read ----------------------

// The table goes into a FIFO whose buffer holds one page. clefdex writes the
// first entry, over 64 KiB long, as one block and is held in that write until the
// test reads it, after the search has listed the whole (small) directory.
// Meanwhile the test removes and replaces the other scores, and stops and
// continues the process for good measure.
TEST_F(FaultInjectionTest, ScoresRemovedOrReplacedDuringTheRunAreHandled) {
  const std::vector<std::string> names = {"a.mus", "b.mus", "c.mus", "d.mus",
                                          "e.mus"};
  for (const std::string& name : names) AddScore(name, {.title = name});
  std::vector<std::string> order;
  for (const auto& entry : fs::directory_iterator(Scores())) {
    order.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(mkfifo((Dir() / "toc.fifo").c_str(), 0644), 0);
  int fifo = open((Dir() / "toc.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  ASSERT_GT(fcntl(fifo, F_SETPIPE_SZ, 4096), 0);

  const std::string padding(70000, '.');
  const fs::path removed = Scores() / order[1];
  const fs::path notAScore = Scores() / order[2];
  const fs::path otherScore = Scores() / order[3];
  const fs::path nowAFolder = Scores() / order[4];
  std::string table;
  auto whileRunning = [&](pid_t child) {
    pollfd wait{fifo, POLLIN, 0};
    if (poll(&wait, 1, 20000) != 1) {
      ADD_FAILURE() << "the first entry never came";
      close(std::exchange(fifo, -1));  // lets a blocked clefdex fail and end
      return;
    }
    fs::remove(removed);
    fx::WriteText(notAScore, "plain text now");
    fs::remove(otherScore);
    fx::WriteBytes(otherScore, fx::FinaleScore({.title = "Replaced"}));
    fs::remove(nowAFolder);
    fs::create_directory(nowAFolder);
    kill(child, SIGSTOP);
    kill(child, SIGCONT);
    fcntl(fifo, F_SETFL, 0);  // from now on, read until clefdex closes it
    char block[65536];
    for (ssize_t count; (count = read(fifo, block, sizeof block)) != 0;) {
      if (count > 0) table.append(block, static_cast<std::size_t>(count));
      else if (errno != EINTR) break;
    }
  };
  RunRequest request{.args = {"scores", "toc.fifo", "/t^t" + padding},
                     .cwd = Dir(), .whileRunning = whileRunning};
  RunResult result = RunClefdex(request);
  if (fifo >= 0) close(fifo);

  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out,
            "Cannot read the file: " + order[1] + ": File not found\r\n"
            "Cannot read the file: " + order[4] + ": File access denied\r\n");
  EXPECT_EQ(table, order[0] + padding + "\r\nReplaced" + padding + "\r\n");
}

// A score that the listing saw as a regular file and that is something else
// by the time it is opened: a FIFO, or a link to a FIFO or to a device. It
// is closed unread and passed over, as such an entry the listing shows is.
// Every open after the folder's waits a second; the replacement takes the
// score's place once the listing is read, within that second. A FIFO still
// holds its writer's bytes afterwards, and the trace shows no read of the
// device.
TEST_F(FaultInjectionTest, AScoreReplacedBeforeItsOpenIsPassedOverUnread) {
  if (testing::RunsUnderWrapper() || system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs strace, and no wrapper";
  }
  const std::string waiting = "bytes for the FIFO's own reader";
  const fs::path swap = Scores() / "Swap.mus";
  const fs::path fifo = Dir() / "pipe.fifo";
  struct Replacement {
    const char* what;
    std::function<void()> make;
  };
  const Replacement replacements[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(swap.c_str(), 0644), 0); }},
      {"a link to a FIFO", [&] { fs::create_symlink(fifo, swap); }},
      {"a link to a device", [&] { fs::create_symlink("/dev/zero", swap); }},
  };
  AddScore("Song.mus", {.title = "Andante"});
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const fs::path log = Dir() / "trace.log";
  for (const Replacement& replacement : replacements) {
    SCOPED_TRACE(replacement.what);
    fs::remove(log);
    fs::remove(swap);
    AddScore("Swap.mus", {.title = "Swapped"});
    int writer = -1;
    auto whileRunning = [&](pid_t) {
      for (int waited = 0;
           ReadFile(log).find("getdents64(") == std::string::npos; ++waited) {
        if (waited == 2000) return ADD_FAILURE() << "the folder was never read";
        usleep(5000);
      }
      fs::remove(swap);
      replacement.make();
      const fs::path pipe = fs::is_fifo(swap) ? swap : fifo;
      writer = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(write(writer, waiting.data(), waiting.size()),
                static_cast<ssize_t>(waiting.size()));
    };
    RunResult result = RunClefdex(
        {.args = {"scores"},
         .cwd = Dir(),
         .launcher = UnderStrace(
             {"-qq", "-y", "-o", log.string(), "-e",
              "trace=openat,getdents64,read,pread64", "-e",
              "inject=openat:delay_enter=1000000:when=2+"}),
         .whileRunning = whileRunning});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "Song.mus\tAndante\r\n");
    const std::string trace = ReadFile(log);
    EXPECT_NE(trace.find("Swap.mus"), std::string::npos) << "never opened";
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      const bool read =
          line.starts_with("read(") || line.starts_with("pread64(");
      EXPECT_FALSE(read && line.find("</dev/zero>") != std::string::npos)
          << line;
    }
    ASSERT_GE(writer, 0);
    std::string left(waiting.size() + 1, '\0');
    EXPECT_EQ(read(writer, left.data(), left.size()),
              static_cast<ssize_t>(waiting.size()));
    EXPECT_EQ(left.substr(0, waiting.size()), waiting);
    close(writer);
  }
}

// -- Special files and odd names --------------------------------------------

// A FIFO named as output is opened for writing only, as a shell would: the
// bytes another writer left in it stay there for its reader.
TEST_F(FaultInjectionTest, AFifoNamedAsOutputIsWrittenAndNeverRead) {
  AddScore("Song.mus", {.title = "Andante"});
  const fs::path fifoPath = Dir() / "toc.fifo";
  ASSERT_EQ(mkfifo(fifoPath.c_str(), 0644), 0);
  // Reader and writer at once, so that clefdex's open does not wait.
  int fifo = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  const std::string waiting = "a writer's bytes\n";
  ASSERT_EQ(write(fifo, waiting.data(), waiting.size()),
            static_cast<ssize_t>(waiting.size()));
  RunResult result = Run({.args = {"scores", "toc.fifo"}});
  std::string inFifo;
  char block[4096];
  for (ssize_t count; (count = read(fifo, block, sizeof block)) > 0;) {
    inFifo.append(block, static_cast<std::size_t>(count));
  }
  close(fifo);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(inFifo, waiting + "Song.mus\tAndante\r\n");
}

// The opens of `name` in a trace of open and openat calls, one line each.
std::vector<std::string> OpensOf(const std::string& trace,
                                 const std::string& name) {
  std::vector<std::string> opens;
  std::size_t start = 0;
  while (start < trace.size()) {
    std::size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(start, end - start);
    if (line.find("\"" + name + "\"") != std::string::npos) {
      opens.push_back(line);
    }
    start = end + 1;
  }
  return opens;
}

// A new output is made by one open, which fails should the name exist by
// then. An existing one is looked at through a descriptor that only reads,
// and opened for writing once, afterwards, without being created or
// emptied by that open: the check of the two descriptors takes the place
// of a second look. A score named as the output, and one that standard
// output appends to, are never opened for writing at all.
TEST_F(FaultInjectionTest, TheOutputIsOpenedForWritingOnlyOnceLetThrough) {
  if (testing::RunsUnderWrapper() || system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs strace, and no wrapper";
  }
  AddScore("Song.mus", {.title = "Andante"});
  const std::vector<unsigned char> score =
      fx::FinaleScore({.title = "Kept"}, 40);
  fx::WriteBytes(Dir() / "keep.mus", score);
  const fs::path log = Dir() / "opens.log";
  auto traced = [&](std::vector<std::string> args) {
    RunResult result =
        Run({.args = std::move(args),
             .launcher = UnderStrace({"-f", "-qq", "-e", "trace=open,openat",
                                      "-o", log.string()})});
    return std::pair(result, ReadFile(log));
  };
  {
    const auto [result, trace] = traced({"scores", "toc.txt"});
    EXPECT_EQ(result.exitStatus, 0);
    const std::vector<std::string> opens = OpensOf(trace, "toc.txt");
    ASSERT_EQ(opens.size(), 1u) << trace;
    EXPECT_NE(opens[0].find("O_CREAT|O_EXCL"), std::string::npos) << trace;
  }
  fx::WriteText(Dir() / "toc.txt", "old\r\n");
  {
    const auto [result, trace] = traced({"scores", "toc.txt"});
    EXPECT_EQ(result.exitStatus, 0);
    const std::vector<std::string> opens = OpensOf(trace, "toc.txt");
    ASSERT_EQ(opens.size(), 2u) << trace;
    EXPECT_NE(opens[0].find("O_RDONLY"), std::string::npos) << trace;
    EXPECT_NE(opens[1].find("O_WRONLY"), std::string::npos) << trace;
    EXPECT_EQ(opens[1].find("O_CREAT"), std::string::npos) << trace;
    EXPECT_EQ(opens[1].find("O_TRUNC"), std::string::npos) << trace;
    EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Song.mus\tAndante\r\n");
  }
  {
    const auto [result, trace] = traced({"scores", "keep.mus"});
    EXPECT_EQ(result.exitStatus, 1);
    const std::vector<std::string> opens = OpensOf(trace, "keep.mus");
    ASSERT_EQ(opens.size(), 1u) << trace;
    EXPECT_NE(opens[0].find("O_RDONLY"), std::string::npos) << trace;
    EXPECT_EQ(ReadFile(Dir() / "keep.mus"),
              std::string(score.begin(), score.end()));
  }
}

// A file system that reports the size of every file as 0, and that the
// kernel therefore reads as empty, but that hands over a file's bytes to a
// direct read (tests/support/sizeless_fs.c), mounted over Share() with its
// files in Backing().
class SizelessFileSystemTest : public FaultInjectionTest {
 protected:
  void SetUp() override {
    FaultInjectionTest::SetUp();
    if (std::string(CLEFDEX_SIZELESS_FS_EXE).empty()) {
      GTEST_SKIP() << "built without libfuse3 (Debian: libfuse3-dev)";
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "FUSE is not available here (/dev/fuse)";
    }
    fs::create_directory(Backing());
    fs::create_directory(Share());
  }

  fs::path Backing() const { return Dir() / "backing"; }
  fs::path Share() const { return Dir() / "share"; }

  bool Mount() {
    return share_.Mount(CLEFDEX_SIZELESS_FS_EXE,
                        {Backing().string(), Share().string()}, Share());
  }

  testing::FuseShare share_;
};

// A score there reads as empty, and its size says 0; named as the table,
// or handed over as standard output by "1<>", it is read once more past
// that size, directly, and refused as any score is.
TEST_F(SizelessFileSystemTest, AScoreThatReadsAsEmptyIsStillRefused) {
  AddScore("Song.mus", {.title = "Andante"});
  const std::vector<unsigned char> score =
      fx::FinaleScore({.title = "Kept"}, 2000);
  fx::WriteBytes(Backing() / "keep.mus", score);
  if (!Mount()) GTEST_SKIP() << "the file system cannot mount here";
  const fs::path onShare = Share() / "keep.mus";
  ASSERT_EQ(fs::file_size(onShare), 0u);
  ASSERT_EQ(ReadFile(onShare), "");

  RunResult named = Run({.args = {"scores", onShare.string()}});
  EXPECT_EQ(named.exitStatus, 1);
  EXPECT_EQ(named.out, Report("File access denied"));
  RunResult handedOver =
      Run({.args = {"scores"},
           .launcher = {"bash", "-c",
                        "exec \"$0\" \"$@\" 1<>" + onShare.string()}},
          Report("File access denied"));
  EXPECT_EQ(handedOver.exitStatus, 1);
  EXPECT_EQ(ReadFile(Backing() / "keep.mus"),
            std::string(score.begin(), score.end()));
}

// Makes, in Scores(), one of each kind of entry that the search must leave
// alone or report: FIFOs, a socket, devices (a node where the system lets the
// test make one, else only links to one), link loops, and links to a score
// and a folder. Returns the socket, to be closed after the run.
int AddSpecialEntries(const fs::path& scores) {
  fs::create_symlink("self.mus", scores / "self.mus");
  fs::create_symlink("pong.mus", scores / "ping.mus");
  fs::create_symlink("ping.mus", scores / "pong.mus");
  mkfifo((scores / "pipe.mus").c_str(), 0644);
  fs::create_symlink("pipe.mus", scores / "to-pipe.mus");
  fs::create_symlink("/dev/zero", scores / "zero.mus");
  mknod((scores / "null.mus").c_str(), S_IFCHR | 0666, makedev(1, 3));
  fs::create_directory(scores / "folder.mus");
  fs::create_symlink("folder.mus", scores / "to-folder.mus");
  fs::create_symlink("Song.mus", scores / "to-song.mus");
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sockPath = (scores / "sock.mus").string();
  if (sockPath.size() < sizeof address.sun_path) {
    std::strcpy(address.sun_path, sockPath.c_str());
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  return sock;
}

// Only regular files and folders are examined: a FIFO, socket or device,
// directly or through a link, gets no entry and no message; a link loop and
// a folder keep theirs.
TEST_F(FaultInjectionTest, OnlyFilesAndFoldersNamedAsScoresAreExamined) {
  AddScore("Song.mus", {.title = "Andante"});
  int sock = AddSpecialEntries(Scores());
  RunResult result = Run({.args = {"scores"}});
  close(sock);

  std::string expected;
  for (const auto& entry : fs::directory_iterator(Scores())) {
    const std::string name = entry.path().filename().string();
    if (name == "Song.mus" || name == "to-song.mus") {
      expected += name + "\tAndante\r\n";
    }
    if (name == "self.mus" || name == "ping.mus" || name == "pong.mus") {
      expected += "Cannot read the file: " + name + ": I/O error 40\r\n";  // ELOOP
    }
    if (name == "folder.mus" || name == "to-folder.mus") {
      expected += "Cannot read the file: " + name + ": File access denied\r\n";
    }
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, expected);
}

// The system calls that name each entry, from a trace of the run: the
// entry's name to the calls (openat, newfstatat, ...) that named it.
std::map<std::string, std::vector<std::string>> CallsByName(
    const std::string& trace) {
  std::map<std::string, std::vector<std::string>> calls;
  std::size_t start = 0;
  for (std::size_t end; (end = trace.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = trace.substr(start, end - start);
    std::size_t call = line.find_first_not_of("0123456789 ");
    std::size_t open = line.find('(', call);
    std::size_t quote = line.find('"', open);
    if (call == std::string::npos || open == std::string::npos ||
        quote == std::string::npos) {
      continue;
    }
    std::size_t close = line.find('"', quote + 1);
    calls[line.substr(quote + 1, close - quote - 1)].push_back(
        line.substr(call, open - call));
  }
  return calls;
}

// A regular file is opened with no look at it first (the directory read
// has said what it is); a link costs one look at its target; a FIFO, socket
// or device is never opened, nor is a link to one.
TEST_F(FaultInjectionTest, EachEntryCostsOnlyTheCallsItsKindNeeds) {
  if (system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot run here";
  }
  AddScore("Song.mus", {.title = "Andante"});
  int sock = AddSpecialEntries(Scores());
  const fs::path trace = Dir() / "trace.txt";
  RunResult result =
      Run({.args = {"scores"},
           .launcher = UnderStrace({"-f", "-qq", "-e", "trace=%file", "-o",
                                    trace.string()})});
  close(sock);
  EXPECT_EQ(result.exitStatus, 0);

  auto calls = CallsByName(ReadFile(trace));
  using Calls = std::vector<std::string>;
  EXPECT_EQ(calls["Song.mus"], Calls{"openat"});
  EXPECT_EQ(calls["folder.mus"], Calls{"openat"});
  for (const char* untouched : {"pipe.mus", "sock.mus", "null.mus"}) {
    EXPECT_EQ(calls[untouched], Calls{}) << untouched;
  }
  for (const char* link : {"to-pipe.mus", "zero.mus"}) {
    EXPECT_EQ(calls[link].size(), 1u) << link;
    EXPECT_NE(calls[link], Calls{"openat"}) << link;
  }
  EXPECT_EQ(calls["to-song.mus"].size(), 2u) << "a look, then the open";
}

// Every byte but "/" and the zero byte, as a name's digit.
std::string NameOf(unsigned number) {
  std::string name;
  for (int digit = 0; digit < 3; ++digit) {
    unsigned value = number % 254 + 1;
    if (value >= '/') ++value;
    name.push_back(static_cast<char>(value));
    number /= 254;
  }
  return name;
}

TEST_F(FaultInjectionTest, AHundredThousandEntriesOfEveryByteAreAllListed) {
  constexpr unsigned kEntries = 100000;
  const fs::path many = Scores() / "many";
  fs::create_directory(many);
  const char* suffixes[] = {".mus", ".MUS", ".Mus", ".muS"};
  const std::vector<unsigned char> score = fx::FinaleScore({.title = "T"});
  for (unsigned i = 0; i < kEntries; ++i) {
    std::string name = NameOf(i);
    if (i % 50 == 0) name += suffixes[i / 50 % 4];
    if (i % 50 == 25) name += ".mus";  // no signature, so no entry
    int fd = open((many / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    if (i % 50 == 0) {
      ASSERT_EQ(write(fd, score.data(), score.size()),
                static_cast<ssize_t>(score.size()));
    }
    close(fd);
  }
  std::string expected;
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(many)) {
    const std::string name = entry.path().filename().string();
    if (HasMusExtension(name) && fs::file_size(entry.path()) > 0) {
      expected += name + "\tT\r\n";
      ++entries;
    }
  }
  ASSERT_EQ(entries, kEntries / 50);

  RunResult result = Run({.args = {"scores/many", "toc.txt"}});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(ReadFile(Dir() / "toc.txt") == expected)
      << "the table differs from the listing";
}

TEST_F(FaultInjectionTest, TheLongestNameAndAHugeTemplateAreWrittenWhole) {
  const std::string longest = std::string(251, 'n') + ".mus";
  AddScore(longest, {.title = "Long"});
  AddScore("Short.mus", {.title = "Short"});
  const std::string huge(120000, '~');  // close to the limit of one argument
  RunResult result = Run({.args = {"scores", "/t^f" + huge + "^t"}});
  std::string expected;
  for (const auto& entry : fs::directory_iterator(Scores())) {
    std::string name = entry.path().filename().string();
    expected += name + huge + (name == longest ? "Long" : "Short") + "\r\n";
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.out == expected) << "the entries are not whole";
}

// Standard output may come non-blocking from whoever shares it: a full pipe
// then refuses a write for now (EAGAIN), which is no failure. The reader
// waits before it reads, so the pipe is certainly full.
TEST_F(FaultInjectionTest, ASlowReaderOfANonBlockingPipeGetsEveryByte) {
  AddScore("a.mus", {.title = "A"});
  AddScore("b.mus", {.title = "B"});
  const std::string huge(100000, '~');
  RunResult result =
      Run({.args = {"scores", "/t^t" + huge},
           .stdoutTo = StdoutTo::NonBlockingPipe,
           .whileRunning = [](pid_t) { usleep(300 * 1000); }});
  std::string expected;
  for (const auto& entry : fs::directory_iterator(Scores())) {
    expected += (entry.path().filename() == "a.mus" ? "A" : "B") + huge + "\r\n";
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.out == expected)
      << "got " << result.out.size() << " bytes: " << result.out.substr(0, 200);
}

// A folder whose path is longer than the system accepts cannot be tested as
// a directory, so it is taken as the output name, which cannot be created.
TEST_F(FaultInjectionTest, AFolderPathPastThePathLimitCreatesNothing) {
  const std::string step(200, 'p');
  std::string path = "scores";
  std::vector<int> levels = {open(Scores().c_str(), O_RDONLY | O_DIRECTORY)};
  while (path.size() <= 4096) {
    path += "/" + step;
    ASSERT_EQ(mkdirat(levels.back(), step.c_str(), 0755), 0);
    levels.push_back(openat(levels.back(), step.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(levels.back(), 0);
  }
  int deep = openat(levels.back(), "deep.mus", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(deep, 0);
  close(deep);

  RunResult result = Run({.args = {path}});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, Report("I/O error 36"));  // ENAMETOOLONG
  EXPECT_EQ(TakeSnapshot(Dir()).size(), 1u) << "nothing was created";

  // Removed level by level: the whole path is too long for the usual calls.
  unlinkat(levels.back(), "deep.mus", 0);
  for (std::size_t i = levels.size() - 1; i > 0; --i) {
    close(levels[i]);
    unlinkat(levels[i - 1], step.c_str(), AT_REMOVEDIR);
  }
  close(levels[0]);
}

// -- Faults brought about by a preloaded library ----------------------------

// Skips the test where tests/support/fault_shim.cpp cannot be used; makes
// `request` a run with it preloaded and the settings (NAME=VALUE) that
// follow.
#ifdef CLEFDEX_FAULT_SHIM
#define CLEFDEX_REQUIRE_FAULTS(request, ...)                             \
  do {                                                                   \
    if (testing::RunsUnderWrapper()) {                                   \
      GTEST_SKIP() << "the faults are not made under a wrapper";         \
    }                                                                    \
    CLEFDEX_REQUIRE_PRELOAD(request, CLEFDEX_FAULT_SHIM, __VA_ARGS__);   \
  } while (false)
#else
#define CLEFDEX_REQUIRE_FAULTS(request, ...)                             \
  do {                                                                   \
    (void)(request);                                                     \
    GTEST_SKIP() << "no preloaded fault library in this build";          \
  } while (false)
#endif

// A run whose output does not exist yet, over a folder with a match that
// cannot be read, has no failure of its own to report: it must not pay for
// throwing one (the first throw of a static program sorts its unwinding
// tables). The second run shows that a throw would show.
TEST_F(FaultInjectionTest, ANewOutputAndAnUnreadableScoreCostNoException) {
  AddScore("Song.mus", {.title = "Andante"});
  fs::create_directory(Scores() / "Folder.mus");
  RunRequest request{.args = {"scores", "new.txt"}};
  CLEFDEX_REQUIRE_FAULTS(request, {"CLEFDEX_FAULT_REPORT_THROWS=1"});
  RunResult result = Run(request);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out,
            "Cannot read the file: Folder.mus: File access denied\r\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFile(Dir() / "new.txt"), "Song.mus\tAndante\r\n");

  request.args = {"scores", "missing/new.txt"};
  request.cwd = Dir();
  EXPECT_EQ(RunClefdex(request).err, "exception thrown\n");
}

// Memory runs out building an entry of 60,000 descriptions (36 MB), and
// stays out: the report itself must take none.
TEST_F(FaultInjectionTest, RunningOutOfMemoryIsReportedWithStatusOne) {
  AddScore("Song.mus", {.description = std::string(600, 'd')});
  std::string templ = "/t";
  for (int i = 0; i < 60000; ++i) templ += "^d";
  const std::string report =
      "Exception EOutOfMemory in module clefdex at 00401000.\n"
      "Out of memory.\r\n";
  for (const char* output : {"con", "toc.txt"}) {
    RunRequest request{.args = {"scores", output, templ}};
    CLEFDEX_REQUIRE_FAULTS(request, {"CLEFDEX_FAULT_MALLOC_ABOVE=8388608"});
    RunResult result = Run(request);
    EXPECT_EQ(result.exitStatus, 1) << output;
    EXPECT_EQ(result.out, report) << output;
  }
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "");
}

// Memory short from the start, under a limit of address space raised a
// page at a time from below what the program's own start needs: once a
// run gets as far as its first instruction, every run ends with the whole
// table or with the report, status 1, never with a death by signal or by
// the C++ run-time's own last words. The runs below the start's own need
// are the system's, and skipped. At least one run must report.
TEST_F(FaultInjectionTest, MemoryShortFromTheStartIsReported) {
  if (testing::RunsUnderWrapper()) GTEST_SKIP() << "a wrapper takes memory";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer reserves address space of its own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "a sanitizer reserves address space of its own";
#endif
#endif
  AddScore("Song.mus", {.title = "Andante"});
  const std::string report =
      "Exception EOutOfMemory in module clefdex at 00401000.\n"
      "Out of memory.\r\n";
  bool started = false;
  int reported = 0;
  for (unsigned long limit = 512 * 1024; limit <= 8 * 1024 * 1024;
       limit += 4096) {
    RunResult result = RunClefdex({.args = {"scores"},
                                   .cwd = Dir(),
                                   .addressSpaceLimit = limit});
    // The static start's own failures: a silent death by signal, or
    // glibc's "Fatal glibc error" and status 127, before any byte of
    // clefdex's. The C++ run-time's "terminate called" is no part of them.
    const bool startFailed =
        result.out.empty() &&
        ((result.exitStatus > 128 && result.err.empty()) ||
         (result.exitStatus == 127 && result.err.starts_with("Fatal glibc")));
    if (!started && startFailed) continue;
    started = true;
    if (result.exitStatus == 0) {
      EXPECT_EQ(result.out, "Song.mus\tAndante\r\n") << limit;
      break;
    }
    EXPECT_EQ(result.exitStatus, 1) << limit << ": " << result.err;
    EXPECT_EQ(result.out, report) << limit;
    EXPECT_EQ(result.err, "") << limit;
    ++reported;
  }
  EXPECT_TRUE(started) << "no run got as far as its start";
  EXPECT_GT(reported, 0) << "no run was short of memory";
}

// On a UTF-8 terminal the report shows a program name of many bytes as its
// characters, memory gone or not: its rendering needs no new memory.
TEST_F(FaultInjectionTest, TheReportOnATerminalTakesNoMemoryToRender) {
  AddScore("Song.mus", {.description = std::string(600, 'd')});
  std::string templ = "/t";
  for (int i = 0; i < 60000; ++i) templ += "^d";
  RunRequest request{.args = {"scores", "toc.txt", templ},
                     .stdoutTo = StdoutTo::Terminal};
  request.environment = {"LC_ALL", "LC_CTYPE", "LANG=C.UTF-8"};
  CLEFDEX_REQUIRE_FAULTS(request, {"CLEFDEX_FAULT_MALLOC_ABOVE=8388608"});
  for (const char* word :
       {"bash", "-c", "exec -a 'clefdex-pr\xC3\xA9liminaire' \"$0\" \"$@\""}) {
    request.launcher.push_back(word);
  }
  RunResult result = Run(request);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out,
            "Exception EOutOfMemory in module clefdex-pr\xC3\xA9liminaire at "
            "00401000.\nOut of memory.\r\n");
}

// The same with the status line on the screen when memory runs out: the
// opens are slowed down, and the score whose entry needs the memory is the
// last one listed. The erase of the line must take none either.
TEST_F(FaultInjectionTest, RunningOutOfMemoryErasesTheStatusLine) {
  if (std::system("strace -f -qq -o /dev/null -e inject=openat:delay_exit=1 "
                  "true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs strace with fault injection (inject=)";
  }
  for (int i = 1; i <= 15; ++i) {
    AddScore("Song" + std::to_string(i) + ".mus", {.title = "Andante"});
  }
  std::string last;
  for (const auto& entry : fs::directory_iterator(Scores())) {
    last = entry.path().filename().string();
  }
  AddScore(last, {.description = std::string(600, 'd')});
  std::string templ = "/t";
  for (int i = 0; i < 60000; ++i) templ += "^d";
  RunRequest request{.args = {"scores", "toc.txt", templ},
                     .stderrTo = testing::StderrTo::Terminal};
  CLEFDEX_REQUIRE_FAULTS(request, {"CLEFDEX_FAULT_MALLOC_ABOVE=8388608"});
  // Each open takes a tenth of a second, the preloaded library's too.
  for (const std::string& word :
       UnderStrace({"-f", "-qq", "-o", "/dev/null", "-e",
                    "inject=openat:delay_exit=100000"})) {
    request.launcher.push_back(word);
  }
  request.cwd = Dir();
  RunResult result = RunClefdex(request);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out,
            "Exception EOutOfMemory in module clefdex at 00401000.\n"
            "Out of memory.\r\n");
  EXPECT_TRUE(testing::ShowedStatusLine(result.err)) << result.err;
  EXPECT_EQ(testing::Screen(result.err), std::vector<std::string>{})
      << result.err;
}

// On NFS a failed write may show only when the file is closed, and a close
// cut short by a signal (EINTR) leaves the data's fate unknown.
TEST_F(FaultInjectionTest, AFailedCloseOfTheTableEndsTheRunWithStatusOne) {
  AddScore("Song.mus", {.title = "Andante"});
  for (const char* failure : {"4", "5"}) {  // EINTR, EIO
    RunRequest request{.args = {"scores", "toc.txt"}};
    CLEFDEX_REQUIRE_FAULTS(request,
                           {std::string("CLEFDEX_FAULT_CLOSE=toc.txt:") + failure});
    RunResult result = Run(request);
    EXPECT_EQ(result.exitStatus, 1) << failure;
    EXPECT_EQ(result.out, Report(std::string("I/O error ") + failure));
  }
}

// Standard output stays open to the end, so a copy of it is closed to learn
// what closing its file reports; only a run that wrote to it asks. The
// report follows on standard output itself.
TEST_F(FaultInjectionTest, AFailedCloseOfStandardOutputEndsTheRunWithStatusOne) {
  AddScore("Song.mus", {.title = "Andante"});
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {{"scores"}, 1, "Song.mus\tAndante\r\n" + Report("I/O error 5")},
           {{"scores", "toc.txt"}, 0, ""}}) {
    RunRequest request{.args = c.args,
                       .stdoutTo = StdoutTo::File,
                       .stdoutFile = "out.txt"};
    CLEFDEX_REQUIRE_FAULTS(request, {"CLEFDEX_FAULT_CLOSE=out.txt:5"});
    RunResult result = Run(request);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.args.size();
    EXPECT_EQ(ReadFile(Dir() / "out.txt"), c.out) << c.args.size();
  }
}

}  // namespace
}  // namespace clefdex
