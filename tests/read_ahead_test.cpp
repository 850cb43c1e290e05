// The reads run ahead by worker threads, through a slow file system served
// by FUSE (bench/slow_fs.c) that also fails some names on purpose: whatever
// the workers do, the table, the messages, their order and the exit status
// are those of one read at a time, which strace gives by refusing clefdex
// every new thread.

#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/read_ahead.h"
#include "platform/folder.h"
#include "tests/support/end_to_end.h"
#include "tests/support/fuse_share.h"
#include "tests/support/tree_order.h"

namespace clefdex {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using testing::kReportStart;
using testing::ReadFile;
using testing::RunClefdex;
using testing::RunRequest;
using testing::HasEnded;
using testing::RunResult;


// Each request of the file system waits this long, in microseconds: slow
// enough that the reads one at a time turn out slow and the workers start.
constexpr const char* kDelay = "300";

bool CanTrace() {
  static const bool can =
      std::system("strace -qq -o /dev/null -e inject=clone,clone3:error="
                  "EAGAIN true >/dev/null 2>&1") == 0;
  return can;
}

// Each test runs on a share that lists its entries' types and on one that
// does not (--untyped), as a network file system's cached listing may not.
class ReadAheadTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (std::string(CLEFDEX_SLOW_FS_EXE).empty()) {
      GTEST_SKIP() << "built without libfuse3 (Debian: libfuse3-dev)";
    }
    if (testing::RunsUnderWrapper()) {
      GTEST_SKIP() << "the runs compared are traced with strace";
    }
    if (!CanTrace()) GTEST_SKIP() << "needs strace with fault injection";
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "FUSE is not available here (/dev/fuse)";
    }
    fs::create_directory(Backing());
    fs::create_directory(Share());
    MakeFolder();
    if (!Mount()) GTEST_SKIP() << "the slow file system cannot mount here";
  }

  // How long each request of the file system waits, in microseconds.
  virtual const char* Delay() const { return kDelay; }

  fs::path Backing() const { return temp_.path() / "backing"; }
  fs::path Share() const { return temp_.path() / "share"; }

  // A few hundred names: scores long and short, files that are no score,
  // folders named like scores, names that fail at open or at read, names
  // whose every read is refused as one that would wait or as interrupted,
  // scores that cannot seek, scores that claim a size of 0, FIFOs and
  // links, and names the search passes over.
  virtual void MakeFolder() {
    for (int i = 0; i < 240; ++i) {
      const std::string name = "Score" + std::to_string(i) + ".mus";
      fx::WriteBytes(Backing() / name,
                     fx::FinaleScore({.title = "Title " + std::to_string(i)},
                                     i % 7 == 0 ? 300 : 3000));
    }
    for (int i = 0; i < 25; ++i) {
      const std::string n = std::to_string(i);
      fx::WriteText(Backing() / ("Plain" + n + ".mus"), "no score " + n);
      fx::WriteText(Backing() / ("Notes" + n + ".txt"), "notes");
    }
    for (int i = 0; i < 10; ++i) {
      const std::string n = std::to_string(i);
      fs::create_directory(Backing() / ("Folder" + n + ".mus"));
      fx::WriteBytes(Backing() / ("fail-open" + n + ".mus"),
                     fx::FinaleScore({.title = "Unopened"}));
      fx::WriteBytes(Backing() / ("fail-read" + n + ".mus"),
                     fx::FinaleScore({.title = "Unread"}));
    }
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      fx::WriteBytes(Backing() / ("would-wait" + n + ".mus"),
                     fx::FinaleScore({.title = "Refused"}));
      fx::WriteBytes(Backing() / ("interrupted" + n + ".mus"),
                     fx::FinaleScore({.title = "Interrupted"}));
      fx::WriteBytes(Backing() / ("no-seek" + n + ".mus"),
                     fx::FinaleScore({.title = "Streamed " + n}, 2000));
      fx::WriteBytes(Backing() / ("direct-zero" + n + ".mus"),
                     fx::FinaleScore({.title = "Unsized " + n}, 700));
      ASSERT_EQ(mkfifo((Backing() / ("Pipe" + n + ".mus")).c_str(), 0644), 0);
      fs::create_symlink("Score" + n + ".mus", Backing() / ("Link" + n + ".mus"));
      fs::create_symlink("Pipe" + n + ".mus", Backing() / ("ToPipe" + n + ".mus"));
    }
  }

  // What one read at a time must give for the folder, in its listing's
  // order, which the file system passes on from the backing folder.
  std::string Expected() const {
    std::string lines;
    for (const auto& entry : fs::directory_iterator(Backing())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("Score")) {
        lines += name + "\tTitle " + name.substr(5, name.size() - 9) + "\r\n";
      } else if (name.starts_with("Folder")) {
        lines += "Cannot read the file: " + name + ": File access denied\r\n";
      } else if (name.starts_with("fail-")) {
        lines += "Cannot read the file: " + name + ": I/O error 5\r\n";
      } else if (name.starts_with("would-wait")) {
        lines += "Cannot read the file: " + name + ": I/O error 11\r\n";
      } else if (name.starts_with("interrupted")) {
        lines += "Cannot read the file: " + name + ": I/O error 4\r\n";
      } else if (name.starts_with("no-seek")) {
        lines += name + "\tStreamed " + name.substr(7, 1) + "\r\n";
      } else if (name.starts_with("direct-zero")) {
        lines += name + "\tUnsized " + name.substr(11, 1) + "\r\n";
      } else if (name.starts_with("Link")) {
        lines += name + "\tTitle " + name.substr(4, 1) + "\r\n";
      }
    }
    return lines;
  }

  bool Mount() {
    std::vector<std::string> arguments = {Backing().string(), Share().string(),
                                          Delay()};
    if (GetParam()) arguments.push_back("--untyped");
    return share_.Mount(CLEFDEX_SLOW_FS_EXE, arguments, Share());
  }

  // clefdex under strace with `straceOptions`, its trace in Log(); the
  // folder given as a path into the share.
  RunResult Traced(std::vector<std::string> args,
                   std::vector<std::string> straceOptions,
                   unsigned openFileLimit = 0) {
    std::vector<std::string> launcher = {
        "env", testing::AsanOptionsWith("detect_leaks=0"), "strace", "-qq",
        "-o", Log().string()};
    launcher.insert(launcher.end(), straceOptions.begin(),
                    straceOptions.end());
    return RunClefdex({.args = std::move(args),
                       .cwd = temp_.path(),
                       .openFileLimit = openFileLimit,
                       .launcher = launcher});
  }

  // A run that reads one at a time: every new thread refused.
  RunResult OneAtATime(std::vector<std::string> args,
                       std::vector<std::string> straceOptions) {
    RunResult result =
        Traced(std::move(args), testing::OneAtATime(straceOptions));
    EXPECT_NE(ReadFile(Log()).find("(INJECTED)"), std::string::npos)
        << "no thread was asked for: the reads did not turn out slow";
    return result;
  }

  // A run with the reads ahead, shown to have started a worker.
  RunResult Ahead(std::vector<std::string> args,
                  std::vector<std::string> straceOptions,
                  unsigned openFileLimit = 0) {
    bool traced = false;
    for (std::string& option : straceOptions) {
      if (option.starts_with("trace=")) {
        option += ",clone,clone3";
        traced = true;
      }
    }
    if (!traced) {
      straceOptions.insert(straceOptions.end(), {"-e", "trace=clone,clone3"});
    }
    RunResult result =
        Traced(std::move(args), std::move(straceOptions), openFileLimit);
    const std::string log = ReadFile(Log());
    const std::size_t start = log.find("clone");
    EXPECT_TRUE(start != std::string::npos &&
                log.find(" = -1 ", start) > log.find('\n', start))
        << "no worker was started:\n" << log;
    return result;
  }

  fs::path Log() const { return temp_.path() / "trace.log"; }
  std::string Share(const char* sub) const { return (Share() / sub).string(); }

  testing::TempDir temp_;
  testing::FuseShare share_;
};

// Into a named table and onto standard output: the reads ahead, with and
// without a tracer, and one read at a time.
TEST_P(ReadAheadTest, TheReadsAheadGiveWhatOneAtATimeGives) {
  const std::string expected = Expected();
  for (bool named : {false, true}) {
    std::vector<std::string> args = {Share().string()};
    if (named) args.push_back("toc.txt");
    auto table = [&](const RunResult& result) {
      return named ? result.out + "|" + ReadFile(temp_.path() / "toc.txt")
                   : result.out;
    };
    std::string want = expected;
    if (named) {
      std::string messages;
      std::string entries;
      std::size_t start = 0;
      while (start < expected.size()) {
        const std::size_t end = expected.find('\n', start) + 1;
        const std::string line = expected.substr(start, end - start);
        (line.starts_with("Cannot read") ? messages : entries) += line;
        start = end;
      }
      want = messages + "|" + entries;
    }
    RunResult plain = RunClefdex({.args = args, .cwd = temp_.path()});
    EXPECT_EQ(plain.exitStatus, 0);
    EXPECT_EQ(table(plain), want) << "named: " << named;
    RunResult ahead = Ahead(args, {});
    EXPECT_EQ(ahead.exitStatus, 0);
    EXPECT_EQ(table(ahead), want) << "named: " << named;
    RunResult single = OneAtATime(args, {});
    EXPECT_EQ(single.exitStatus, 0);
    EXPECT_EQ(single.err, "");
    EXPECT_EQ(table(single), want) << "named: " << named;
  }
}

// What a read timed on the share tells of its wait: at least the share's
// delay, the time the rule for reading ahead counts; untimed, nothing.
TEST_P(ReadAheadTest, ATimedReadTellsAtLeastTheSharesDelay) {
  const auto delay = std::chrono::microseconds(std::stoi(Delay()));
  platform::FolderListing listing(platform::NativeName(Share().string()),
                                  platform::ListingScope::Scores);
  ASSERT_EQ(listing.Start(), platform::ListingStart::Listed);
  platform::ListedMatch match;
  do {
    ASSERT_TRUE(listing.Next(match));
  } while (!match.name.starts_with("Score"));
  std::vector<unsigned char> bytes(1024);
  const platform::MatchRead timed =
      listing.Read(match, bytes, platform::ReadTiming::Timed);
  EXPECT_EQ(timed.result, platform::MatchRead::Result::Read) << match.name;
  EXPECT_GE(timed.storageWait, delay) << match.name;
  const platform::MatchRead untimed = listing.Read(match, bytes);
  EXPECT_EQ(untimed.result, platform::MatchRead::Result::Read) << match.name;
  EXPECT_EQ(untimed.storageWait, std::chrono::nanoseconds{}) << match.name;
}

// However few descriptors the process may have, the reads ahead keep
// within them: the whole table, status 0.
TEST_P(ReadAheadTest, TheReadsAheadFitTheDescriptorLimit) {
  const std::string expected = Expected();
  for (unsigned limit : {8u, 16u, 40u}) {
    RunResult result = RunClefdex(
        {.args = {Share().string()}, .cwd = temp_.path(), .openFileLimit = limit});
    EXPECT_EQ(result.exitStatus, 0) << limit;
    EXPECT_EQ(result.out, expected) << limit;
    RunResult named = RunClefdex({.args = {Share().string(), "toc.txt"},
                                  .cwd = temp_.path(),
                                  .openFileLimit = limit});
    EXPECT_EQ(named.exitStatus, 0) << limit;
  }
  RunResult ahead = Ahead({Share().string()}, {}, 8);
  EXPECT_EQ(ahead.out, expected);
}

// A failure that ends the run ends it where one read at a time does: after
// exactly the entries listed before it. The listing fails part way (its
// second read), standard output fails (its second block).
TEST_P(ReadAheadTest, AFailureThatEndsTheRunEndsItAfterTheEntriesBefore) {
  const std::string padding(400, '.');
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> strace;
  };
  const std::vector<Case> cases = {
      {"the listing fails",
       {Share().string()},
       {"-e", "trace=getdents64", "-e", "inject=getdents64:error=EIO:when=2"}},
      {"standard output fails",
       {Share().string(), "con", "/^f^i^t" + padding},
       {"-e", "trace=write", "-e", "inject=write:error=EIO:when=2"}},
  };
  for (const Case& c : cases) {
    RunResult ahead = Ahead(c.args, c.strace);
    RunResult single = OneAtATime(c.args, c.strace);
    EXPECT_EQ(ahead.exitStatus, 1) << c.what;
    EXPECT_EQ(ahead.out, single.out) << c.what;
    EXPECT_EQ(ahead.exitStatus, single.exitStatus) << c.what;
    EXPECT_EQ(ahead.err, single.err) << c.what;
    EXPECT_LT(ahead.out.size(), Expected().size() + 240 * padding.size())
        << c.what;
  }
  // The listing's first read brings some entries, not all: the report
  // follows a part of the table.
  RunResult listing = Ahead({Share().string()}, cases[0].strace);
  const std::size_t report = listing.out.find(kReportStart);
  ASSERT_NE(report, std::string::npos);
  EXPECT_GT(report, 0u);
  EXPECT_TRUE(Expected().starts_with(listing.out.substr(0, report)));
  EXPECT_EQ(listing.out.substr(report),
            std::string(kReportStart) + "I/O error 5.\r\n");
}

TEST_P(ReadAheadTest, NoDescriptorForAScoreAheadEndsTheRun) {
  const fs::path folder = Backing() / "few";
  fs::create_directory(folder);
  for (int i = 0; i < 60; ++i) {
    fx::WriteBytes(folder / ("Song" + std::to_string(i) + ".mus"),
                   fx::FinaleScore({.title = "T"}));
  }
  // Far enough down the listing that the workers have started by then.
  std::string failing;
  for (int attempt = 0; failing.empty(); ++attempt) {
    const std::string name = "no-descriptor" + std::to_string(attempt) + ".mus";
    fx::WriteText(folder / name, "");
    int position = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename() == name) break;
      ++position;
    }
    if (position >= 20) failing = name;
    else fs::remove(folder / name);
  }
  std::string before;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == failing) break;
    before += name + "\tT\r\n";
  }
  const std::string report =
      std::string(kReportStart) + "Too many open files.\r\n";
  RunResult ahead = Ahead({(Share() / "few").string()}, {});
  EXPECT_EQ(ahead.exitStatus, 1);
  EXPECT_EQ(ahead.out, before + report);
  RunResult single = OneAtATime({(Share() / "few").string()}, {});
  EXPECT_EQ(single.exitStatus, 1);
  EXPECT_EQ(single.out, before + report);
}

// A server short of handles for a moment refuses one open for want of
// descriptors (EMFILE), and another (ENFILE): each is opened once more,
// and the whole table comes, status 0, with workers and one at a time.
TEST_P(ReadAheadTest, APassingRefusalOfDescriptorsLosesNoEntry) {
  auto makeFolder = [&](const std::string& sub) {
    const fs::path folder = Backing() / sub;
    fs::create_directory(folder);
    for (int i = 0; i < 300; ++i) {
      const std::string name = i == 150   ? "once-emfile"
                               : i == 220 ? "once-enfile"
                                          : "s";
      fx::WriteBytes(folder / (name + std::to_string(i) + ".mus"),
                     fx::FinaleScore({.title = "T"}));
    }
    std::string table;
    for (const auto& entry : fs::directory_iterator(folder)) {
      table += entry.path().filename().string() + "\tT\r\n";
    }
    return table;
  };
  // The server refuses each name once: each run has a folder of its own.
  const std::string expected = makeFolder("ahead");
  makeFolder("single");
  RunResult ahead = Ahead({Share("ahead")}, {});
  EXPECT_EQ(ahead.exitStatus, 0);
  EXPECT_EQ(ahead.out, expected);
  RunResult single = OneAtATime({Share("single")}, {});
  EXPECT_EQ(single.exitStatus, 0);
  EXPECT_EQ(single.out, expected);
}

// Under a limit of address space, a run that completes on the local folder
// completes on the share as well, whose reads start workers: a worker is
// started only where its stack leaves the run room for what it needs.
TEST_P(ReadAheadTest, AnAddressSpaceLimitFailsNoRunThatOneAtATimeCompletes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves address space of its own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer reserves address space of its own";
#endif
#endif
  const std::string expected = Expected();
  int compared = 0;
  for (unsigned long limit = 3 * 1024 * 1024; limit <= 20 * 1024 * 1024;
       limit += 512 * 1024) {
    RunResult local = RunClefdex({.args = {Backing().string()},
                                  .cwd = temp_.path(),
                                  .addressSpaceLimit = limit});
    if (local.exitStatus != 0) continue;
    ++compared;
    RunResult share = RunClefdex({.args = {Share().string()},
                                  .cwd = temp_.path(),
                                  .addressSpaceLimit = limit});
    EXPECT_EQ(share.exitStatus, 0) << limit << ": " << share.out.substr(0, 300);
    EXPECT_EQ(share.out, expected) << limit;
  }
  EXPECT_GT(compared, 0);
}

INSTANTIATE_TEST_SUITE_P(Listings, ReadAheadTest, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "Untyped" : "Typed");
                         });

// A local folder read ahead under a tracer that makes every open of the
// caller's slow, its listing failing at its second read: the entries of the
// first come out, in order and complete, then the report, as one read at a
// time gives them; with one listing read holding far more entries than the
// window holds, the window is used again and again before the failure. The
// reads run ahead from the first match: when workers join in is not the
// point here, and a rule on time would make it depend on the machine's
// load.
class ListingAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::RunsUnderWrapper()) {
      GTEST_SKIP() << "the runs compared are traced with strace";
    }
    if (!CanTrace()) GTEST_SKIP() << "needs strace with fault injection";
  }

  RunResult Run(const fs::path& folder, bool oneAtATime) {
    // Each open of the caller's waits a fifth of a millisecond, as a cold
    // disk's (the workers are not traced): the workers read most matches,
    // and hold reads in flight when the listing fails.
    std::vector<std::string> strace = {
        "-e", "trace=getdents64,openat,clone,clone3", "-e",
        "inject=getdents64:error=EIO:when=2", "-e",
        "inject=openat:delay_enter=200"};
    if (oneAtATime) strace = testing::OneAtATime(strace);
    std::vector<std::string> launcher = {
        "env", testing::AsanOptionsWith("detect_leaks=0"), "strace", "-qq",
        "-o", (temp_.path() / "trace.log").string()};
    launcher.insert(launcher.end(), strace.begin(), strace.end());
    return RunClefdex({.args = {folder.string()},
                       .cwd = temp_.path(),
                       .launcher = launcher,
                       .executable = oneAtATime ? "" : CLEFDEX_READS_AHEAD_EXE});
  }

  testing::TempDir temp_;
};

TEST_F(ListingAheadTest, AListingThatFailsEndsTheRunAfterTheEntriesBefore) {
  struct Case {
    int scores;
    std::size_t atLeastBefore;  // entries before the failure
  };
  const std::vector<Case> cases = {
      {300, 300},
      {12000, ReadAhead::kWindow + 1},
  };
  for (const Case& c : cases) {
    const fs::path folder = temp_.path() / std::to_string(c.scores);
    fs::create_directory(folder);
    const std::vector<unsigned char> score = fx::FinaleScore({.title = "T"}, 300);
    for (int i = 0; i < c.scores; ++i) {
      fx::WriteBytes(folder / ("Score" + std::to_string(i) + ".mus"), score);
    }
    const RunResult single = Run(folder, true);
    EXPECT_NE(ReadFile(temp_.path() / "trace.log").find("(INJECTED)"),
              std::string::npos);
    const RunResult ahead = Run(folder, false);
    const std::string log = ReadFile(temp_.path() / "trace.log");
    const std::size_t clone = log.find("clone");
    EXPECT_TRUE(clone != std::string::npos &&
                log.find(" = -1 ", clone) > log.find('\n', clone))
        << c.scores << ": no worker was started";
    const std::string report = std::string(kReportStart) + "I/O error 5.\r\n";
    ASSERT_TRUE(single.out.ends_with(report)) << c.scores;
    const std::string before = single.out.substr(0, single.out.size() - report.size());
    EXPECT_GE(static_cast<std::size_t>(
                  std::count(before.begin(), before.end(), '\n')),
              c.atLeastBefore)
        << c.scores;
    EXPECT_EQ(single.exitStatus, 1) << c.scores;
    EXPECT_EQ(ahead.exitStatus, 1) << c.scores;
    EXPECT_EQ(ahead.out, single.out) << c.scores;
    EXPECT_EQ(ahead.err, single.err) << c.scores;
  }
}

// A share whose every request waits a tenth of a second.
class SlowShareTest : public ReadAheadTest {
 protected:
  const char* Delay() const override { return "100000"; }
  void MakeFolder() override {
    for (int i = 0; i < 1000; ++i) {
      fx::WriteBytes(Backing() / ("Score" + std::to_string(i) + ".mus"),
                     fx::FinaleScore({.title = "Title"}));
    }
  }
};

// Seconds since `start`.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// Runs clefdex by `request`, sends it SIGTERM after a second and a half and
// tells in `ended` how long it took to end after that (at most ten seconds
// are waited for).
RunResult RunTerminated(RunRequest request,
                        std::chrono::duration<double>& ended) {
  request.whileRunning = [&](pid_t clefdex) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(clefdex, SIGTERM);
    const auto sent = std::chrono::steady_clock::now();
    while (!HasEnded(clefdex) && SecondsSince(sent) < 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ended = std::chrono::steady_clock::now() - sent;
  };
  return RunClefdex(request);
}

// While workers wait on the share, a SIGTERM ends the run within a second,
// by its signal, and a standard output that fails ends it with the report
// at once, without waiting for the reads in flight.
TEST_P(SlowShareTest, TheRunEndsWithoutWaitingForTheReadsInFlight) {
  std::chrono::duration<double> ended{-1};
  RunResult terminated =
      RunTerminated({.args = {Share().string(), "toc.txt"},
                     .cwd = temp_.path(),
                     .stderrTo = testing::StderrTo::Terminal},
                    ended);
  EXPECT_EQ(terminated.exitStatus, 143);
  EXPECT_GE(ended.count(), 0);
  EXPECT_LT(ended.count(), 1.0);

  // Each entry fills a block of standard output, and the second write, made
  // once the workers have started, fails.
  const auto start = std::chrono::steady_clock::now();
  RunResult failed = Ahead(
      {Share().string(), "con", "/t^f^i^t" + std::string(70000, '.')},
      {"-e", "trace=write", "-e", "inject=write:error=EIO:when=2"});
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_TRUE(failed.out.ends_with(std::string(kReportStart) +
                                   "I/O error 5.\r\n"))
      << failed.out.substr(0, 200);
  EXPECT_LT(SecondsSince(start), 5.0);
}

INSTANTIATE_TEST_SUITE_P(Listings, SlowShareTest, ::testing::Values(false),
                         [](const auto&) { return std::string("Typed"); });


// When workers join in, by a table of folders read in turn: warm local
// files never start one, nor does a tiny folder on the share; a share's
// cold files do, and so do files cached by the client (answered at once)
// beside cold ones, alternating, or the cold ones only after the first
// 300 cached. Every run gives the whole table, in the listing's order.
class WhenWorkersJoinInTest : public ReadAheadTest {
 protected:
  void MakeFolder() override {
    auto make = [&](const char* folder, int count, auto name) {
      fs::create_directory(Backing() / folder);
      for (int i = 0; i < count; ++i) {
        fx::WriteBytes(Backing() / folder / (name(i) + std::to_string(i) + ".mus"),
                       fx::FinaleScore({.title = "T"}));
      }
    };
    make("cold", 200, [](int) { return std::string("s"); });
    make("tiny", 3, [](int) { return std::string("s"); });
    make("alternating", 200,
         [](int i) { return std::string(i % 2 ? "cached" : "s"); });
    make("slow-later", 600,
         [](int i) { return std::string(i < 300 ? "cached" : "s"); });
  }

  // The table one read at a time gives for `folder`, in its listing's order.
  std::string TableOf(const std::string& folder) const {
    std::string table;
    for (const auto& entry : fs::directory_iterator(Backing() / folder)) {
      table += entry.path().filename().string() + "\tT\r\n";
    }
    return table;
  }
};

TEST_P(WhenWorkersJoinInTest, WorkersJoinInWhereTheStorageKeepsTheReadsWaiting) {
  struct Case {
    const char* folder;
    bool onShare;
    bool workers;
  };
  const std::vector<Case> cases = {
      {"cold", false, false},       {"tiny", true, false},
      {"cold", true, true},         {"alternating", true, true},
      {"slow-later", true, true},
  };
  for (const Case& c : cases) {
    const fs::path folder = (c.onShare ? Share() : Backing()) / c.folder;
    RunResult result = Traced(
        {folder.string()}, {"-f", "--seccomp-bpf", "-e", "trace=clone,clone3"});
    const std::string what =
        std::string(c.folder) + (c.onShare ? " on the share" : " local");
    EXPECT_EQ(result.exitStatus, 0) << what;
    EXPECT_EQ(result.out, TableOf(c.folder)) << what;
    EXPECT_EQ(ReadFile(Log()).find("clone") != std::string::npos, c.workers)
        << what << ":\n" << ReadFile(Log());
  }
}

INSTANTIATE_TEST_SUITE_P(Listings, WhenWorkersJoinInTest, ::testing::Values(false),
                         [](const auto&) { return std::string("Typed"); });

// A tree on the share: scores spread over nested folders, some that fail
// at open or at read, a folder named like a score with scores inside, and
// links to a folder, one named like a score.
class TreeShareTest : public ReadAheadTest {
 protected:
  void MakeFolder() override {
    for (const char* folder : {"Bach/Cantatas/Early", "Bach/Organ",
                               "Brahms.mus/Songs", ".drafts", "Empty"}) {
      fs::create_directories(Backing() / folder);
    }
    int n = 0;
    for (const char* folder : {"", "Bach/", "Bach/Cantatas/",
                               "Bach/Cantatas/Early/", "Bach/Organ/",
                               "Brahms.mus/", "Brahms.mus/Songs/", ".drafts/"}) {
      for (int i = 0; i < 30; ++i, ++n) {
        const std::string name = i % 13 == 5   ? "fail-read"
                                 : i % 13 == 9 ? "fail-open"
                                               : "Score";
        fx::WriteBytes(Backing() / (folder + name + std::to_string(n) + ".mus"),
                       fx::FinaleScore({.title = std::to_string(n)}, 1500));
      }
    }
    fs::create_directory_symlink("Bach", Backing() / "ToBach");
    fs::create_directory_symlink("Bach", Backing() / "Bach.mus");
  }

  // The lines one read at a time gives for the tree, in its order.
  std::string ExpectedTree() const {
    std::string lines;
    for (const testing::TreeMatch& match : testing::TreeMatches(Backing())) {
      const std::string name = match.entry.path().filename().string();
      if (match.entry.is_directory()) {
        lines += "Cannot read the file: " + match.path + ": File access denied\r\n";
      } else if (name.starts_with("fail-")) {
        lines += "Cannot read the file: " + match.path + ": I/O error 5\r\n";
      } else {
        lines += match.path + "\t" + name.substr(5, name.size() - 9) + "\r\n";
      }
    }
    return lines;
  }
};

// The reads ahead, forced on, and one read at a time, forced off, give the
// same table as a run left to itself; and within eight descriptors.
TEST_P(TreeShareTest, TheTreeReadAheadGivesWhatOneAtATimeGives) {
  const std::string expected = ExpectedTree();
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 8 * 30 + 2);
  const std::vector<std::string> args = {"/s", Share().string()};
  RunResult plain = RunClefdex({.args = args, .cwd = temp_.path()});
  EXPECT_EQ(plain.exitStatus, 0);
  EXPECT_EQ(plain.out, expected);
  RunResult ahead = Ahead(args, {});
  EXPECT_EQ(ahead.exitStatus, 0);
  EXPECT_EQ(ahead.out, expected);
  RunResult single = OneAtATime(args, {});
  EXPECT_EQ(single.exitStatus, 0);
  EXPECT_EQ(single.out, expected);
  RunResult few = Ahead(args, {}, 8);
  EXPECT_EQ(few.exitStatus, 0);
  EXPECT_EQ(few.out, expected);
}

INSTANTIATE_TEST_SUITE_P(Listings, TreeShareTest, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "Untyped" : "Typed");
                         });


// A tree on a share whose every request waits a tenth of a second: while
// the walk waits on a lister, a SIGTERM ends the run within a second, by
// its signal.
class SlowTreeShareTest : public SlowShareTest {
 protected:
  void MakeFolder() override {
    for (int f = 0; f < 40; ++f) {
      const fs::path folder = Backing() / ("Folder" + std::to_string(f));
      fs::create_directories(folder / "Inner");
      for (int i = 0; i < 10; ++i) {
        fx::WriteBytes(folder / "Inner" / ("Score" + std::to_string(i) + ".mus"),
                       fx::FinaleScore({.title = "Title"}));
      }
    }
  }
};

TEST_P(SlowTreeShareTest, ASigtermEndsATreeRunWithoutWaitingForTheListers) {
  std::chrono::duration<double> ended{-1};
  RunResult terminated = RunTerminated(
      {.args = {"-s", Share().string(), "toc.txt"}, .cwd = temp_.path()}, ended);
  EXPECT_EQ(terminated.exitStatus, 143);
  EXPECT_GE(ended.count(), 0);
  EXPECT_LT(ended.count(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Listings, SlowTreeShareTest, ::testing::Values(false),
                         [](const auto&) { return std::string("Typed"); });

}  // namespace
}  // namespace clefdex
