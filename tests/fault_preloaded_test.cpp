// Runs the built clefdex with faults brought about by a library preloaded
// into it (tests/support/fault_shim.cpp): memory that runs out, closes that
// fail, and what a run that has nothing to report must not pay for.

#include "tests/support/fault_injection.h"

namespace clefdex::fault_injection {
namespace {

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

// Memory that runs out as "--utf8" moves the messages to standard error
// (the second 64 KiB buffer of the run): the report goes straight there,
// its every line ended by LF as the run's are, and standard output, which
// carries the table alone, gets none of it.
TEST_F(FaultInjectionTest, AReportWrittenStraightEndsItsLinesAsTheRunDoes) {
  AddScore("Song.mus", {.title = "Andante"});
  RunRequest request{.args = {"--utf8", "scores", "con"}};
  CLEFDEX_REQUIRE_FAULTS(request, {"CLEFDEX_FAULT_MALLOC_ABOVE=65535",
                                   "CLEFDEX_FAULT_MALLOC_SPARE=1"});
  request.cwd = Dir();
  RunResult result = RunClefdex(request);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Exception EOutOfMemory in module clefdex at 00401000.\n"
            "Out of memory.\n");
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
}  // namespace clefdex::fault_injection
