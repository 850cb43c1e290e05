// The reads kept in flight (Linux, io_uring), through a slow file system
// served by FUSE (bench/slow_fs.c) that also fails some names on purpose:
// whatever the queue does, the table, the messages, their order and the
// exit status are those of one read at a time, which strace gives by
// refusing io_uring to clefdex (ENOSYS, EPERM), as old kernels and
// container filters do.

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/end_to_end.h"

namespace clefdex {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using testing::kReportStart;
using testing::ReadFile;
using testing::RunClefdex;
using testing::RunRequest;
using testing::RunResult;


// Each request of the file system waits this long, in microseconds: slow
// enough that the reads one at a time turn out slow and the queue starts.
constexpr const char* kDelay = "200";

bool CanTrace() {
  static const bool can =
      std::system("strace -qq -o /dev/null -e inject=io_uring_setup:error="
                  "ENOSYS true >/dev/null 2>&1") == 0;
  return can;
}

class ReadQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CLEFDEX_READ_QUEUE) {
      GTEST_SKIP() << "built without liburing (Debian: liburing-dev): the "
                      "scores are read one at a time";
    }
    // 1 leaves io_uring to root (and a chosen group), 2 to nobody.
    const std::string disabled = ReadFile("/proc/sys/kernel/io_uring_disabled");
    if (disabled.starts_with("2") ||
        (disabled.starts_with("1") && geteuid() != 0)) {
      GTEST_SKIP() << "io_uring is turned off here (io_uring_disabled)";
    }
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

  void TearDown() override {
    if (server_ <= 0) return;
    if (umount2(Share().c_str(), 0) != 0) umount2(Share().c_str(), MNT_DETACH);
    for (int i = 0; i < 200 && waitpid(server_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
  }

  fs::path Backing() const { return temp_.path() / "backing"; }
  fs::path Share() const { return temp_.path() / "share"; }

  // A few hundred names: scores long and short, files that are no score,
  // folders named like scores, names that fail at open or at read, names
  // whose every read is refused as one that would wait (which the queue
  // reads again through a descriptor of the process's own), and names the
  // search passes over.
  void MakeFolder() {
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
      fx::WriteBytes(Backing() / ("would-wait" + std::to_string(i) + ".mus"),
                     fx::FinaleScore({.title = "Refused"}));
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
      }
    }
    return lines;
  }

  bool Mount() {
    server_ = fork();
    if (server_ == 0) {
      execl(CLEFDEX_SLOW_FS_EXE, "slow_fs", Backing().c_str(), Share().c_str(),
            kDelay, static_cast<char*>(nullptr));
      _exit(127);
    }
    struct stat parent;
    stat(temp_.path().c_str(), &parent);
    for (int i = 0; i < 500; ++i) {
      struct stat share;
      if (stat(Share().c_str(), &share) == 0 && share.st_dev != parent.st_dev) {
        return true;
      }
      if (waitpid(server_, nullptr, WNOHANG) == server_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = 0;
    return false;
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

  // A run that reads one at a time: io_uring refused with `error`.
  RunResult OneAtATime(std::vector<std::string> args,
                       std::vector<std::string> straceOptions,
                       const char* error = "ENOSYS") {
    RunResult result =
        Traced(std::move(args), testing::OneAtATime(straceOptions, error));
    EXPECT_NE(ReadFile(Log()).find("(INJECTED)"), std::string::npos)
        << "io_uring was never asked for: the reads did not turn out slow";
    return result;
  }

  // A run with the queue, shown to have been set up.
  RunResult Queued(std::vector<std::string> args,
                   std::vector<std::string> straceOptions,
                   unsigned openFileLimit = 0) {
    bool traced = false;
    for (std::string& option : straceOptions) {
      if (option.starts_with("trace=")) {
        option += ",io_uring_setup";
        traced = true;
      }
    }
    if (!traced) {
      straceOptions.insert(straceOptions.end(), {"-e", "trace=io_uring_setup"});
    }
    RunResult result =
        Traced(std::move(args), std::move(straceOptions), openFileLimit);
    const std::string log = ReadFile(Log());
    const std::size_t setup = log.find("io_uring_setup(");
    EXPECT_TRUE(setup != std::string::npos &&
                log.find(" = -1 ", setup) > log.find('\n', setup))
        << "no queue was set up:\n" << log;
    return result;
  }

  fs::path Log() const { return temp_.path() / "trace.log"; }
  std::string Share(const char* sub) const { return (Share() / sub).string(); }

  testing::TempDir temp_;
  pid_t server_ = 0;
};

// Into a named table and onto standard output: the queue, the queue without
// a tracer, the queue without descriptors of its own, and one read at a
// time with io_uring refused both ways.
TEST_F(ReadQueueTest, TheQueueGivesWhatOneAtATimeGives) {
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
    RunResult queued = Queued(args, {});
    EXPECT_EQ(queued.exitStatus, 0);
    EXPECT_EQ(table(queued), want) << "named: " << named;
    // The ring's own descriptors refused (the first io_uring_register, as
    // on a kernel older than 5.19): every match through the process's.
    RunResult unchained = Queued(
        args, {"-e", "trace=io_uring_register", "-e",
               "inject=io_uring_register:error=EINVAL:when=1"});
    EXPECT_NE(ReadFile(Log()).find("(INJECTED)"), std::string::npos);
    EXPECT_EQ(unchained.exitStatus, 0);
    EXPECT_EQ(table(unchained), want) << "unchained, named: " << named;
    for (const char* error : {"ENOSYS", "EPERM"}) {
      RunResult single = OneAtATime(args, {}, error);
      EXPECT_EQ(single.exitStatus, 0) << error;
      EXPECT_EQ(single.err, "") << error;
      EXPECT_EQ(table(single), want) << error << ", named: " << named;
    }
  }
}

// However few descriptors the process may have, the queue keeps within
// them: the whole table, status 0. Too few for a queue, one at a time.
TEST_F(ReadQueueTest, TheQueueFitsTheDescriptorLimit) {
  const std::string expected = Expected();
  for (unsigned limit : {6u, 9u, 12u, 40u}) {
    RunResult result = RunClefdex(
        {.args = {Share().string()}, .cwd = temp_.path(), .openFileLimit = limit});
    EXPECT_EQ(result.exitStatus, 0) << limit;
    EXPECT_EQ(result.out, expected) << limit;
  }
  RunResult queued = Queued({Share().string()}, {}, 12);
  EXPECT_EQ(queued.out, expected);
}

// A failure in flight that ends the run ends it where one read at a time
// does: after exactly the entries listed before it. The listing fails part
// way (its second read), standard output fails (its second block), a score
// cannot be opened for want of descriptors.
TEST_F(ReadQueueTest, AFailureThatEndsTheRunEndsItAfterTheEntriesBefore) {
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
    RunResult queued = Queued(c.args, c.strace);
    RunResult single = OneAtATime(c.args, c.strace);
    EXPECT_EQ(queued.exitStatus, 1) << c.what;
    EXPECT_EQ(queued.out, single.out) << c.what;
    EXPECT_EQ(queued.exitStatus, single.exitStatus) << c.what;
    EXPECT_EQ(queued.err, single.err) << c.what;
    EXPECT_LT(queued.out.size(), Expected().size() + 240 * padding.size())
        << c.what;
  }
  // The listing's first read brings some entries, not all: the report
  // follows a part of the table.
  RunResult listing = Queued({Share().string()}, cases[0].strace);
  const std::size_t report = listing.out.find(kReportStart);
  ASSERT_NE(report, std::string::npos);
  EXPECT_GT(report, 0u);
  EXPECT_TRUE(Expected().starts_with(listing.out.substr(0, report)));
  EXPECT_EQ(listing.out.substr(report),
            std::string(kReportStart) + "I/O error 5.\r\n");
}

TEST_F(ReadQueueTest, NoDescriptorForAScoreInFlightEndsTheRun) {
  const fs::path folder = Backing() / "few";
  fs::create_directory(folder);
  for (int i = 0; i < 60; ++i) {
    fx::WriteBytes(folder / ("Song" + std::to_string(i) + ".mus"),
                   fx::FinaleScore({.title = "T"}));
  }
  // Far enough down the listing that the queue has started by then.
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
  RunResult queued = Queued({(Share() / "few").string()}, {});
  EXPECT_EQ(queued.exitStatus, 1);
  EXPECT_EQ(queued.out, before + report);
  RunResult single = OneAtATime({(Share() / "few").string()}, {});
  EXPECT_EQ(single.exitStatus, 1);
  EXPECT_EQ(single.out, before + report);
}

}  // namespace
}  // namespace clefdex
