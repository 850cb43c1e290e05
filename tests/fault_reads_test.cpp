// Runs the built clefdex against reads that the file system cuts short and
// files that change between the search and the read.

#include "tests/support/fault_injection.h"

namespace clefdex::fault_injection {
namespace {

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

}  // namespace
}  // namespace clefdex::fault_injection
