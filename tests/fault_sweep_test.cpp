// Fails every system call that clefdex's own code makes, one occurrence at a
// time, with the errors that call can really return (strace's fault
// injection), over a small folder and three outputs: a new file, an
// existing plain table and an existing score. Whatever fails, no score may
// change, the run must end by itself with status 0 or 1, and status 0 must
// come only with the whole table.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/end_to_end.h"

namespace clefdex {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using testing::ReadFile;
using testing::RunClefdex;
using testing::RunResult;

constexpr std::string_view kCannotRead = "Cannot read the file: ";

// The errors each call is failed with: what it can really return. A call
// not named here gets kOtherErrors.
const std::map<std::string, std::vector<std::string>> kErrors = {
    {"openat", {"ENOENT", "EACCES", "EMFILE", "ENFILE", "EIO", "EINTR",
                "ENOSPC", "ENOMEM"}},
    {"read", {"EIO", "EINTR", "EAGAIN", "EISDIR"}},
    {"pread64", {"EIO", "EINTR", "EAGAIN", "EISDIR"}},
    {"write", {"EIO", "ENOSPC", "EINTR", "EAGAIN", "EPIPE", "EDQUOT"}},
    {"close", {"EIO", "EINTR", "ENOSPC"}},
    // Not ENOENT, which the C library's readdir takes for the end of a
    // folder that was removed, as a folder missing from the start is.
    {"getdents64", {"EIO", "ENOMEM", "ENOTDIR"}},
    {"newfstatat", {"EIO", "ENOMEM", "EACCES", "ENOENT", "ELOOP"}},
    {"fstat", {"EIO", "ENOMEM", "EOVERFLOW"}},
    {"statx", {"EIO", "ENOMEM", "EACCES", "ENOENT"}},
    {"ftruncate", {"EIO", "EINTR", "EPERM", "EFBIG"}},
    {"dup", {"EMFILE", "EBADF"}},
    {"fcntl", {"EBADF", "EINVAL"}},
    {"ioctl", {"ENOTTY", "EIO"}},
    {"poll", {"EINTR", "ENOMEM"}},
    {"rt_sigaction", {"EINVAL"}},
    {"mmap", {"ENOMEM"}},
    {"munmap", {"EINVAL"}},
};
const std::vector<std::string> kOtherErrors = {"EIO", "EINTR"};

// The errors of the traced call `line`: a look at an open descriptor
// (newfstatat with an empty path) fails only as fstat does.
const std::vector<std::string>& ErrorsOf(const std::string& call,
                                         const std::string& line) {
  if (call == "newfstatat" && line.find("AT_EMPTY_PATH") != std::string::npos) {
    return kErrors.at("fstat");
  }
  auto errors = kErrors.find(call);
  return errors != kErrors.end() ? errors->second : kOtherErrors;
}

// Calls that are never failed: brk's kernel call never returns -1 (the C
// library sees a failure only as an unchanged break), and the process's end
// cannot fail in a way the program could answer.
const std::set<std::string> kNotFailed = {"brk", "exit_group", "exit"};

// One call of a trace: its name, and whether it was the failure injected.
struct TracedCall {
  std::string name;
  std::string line;
};

std::vector<TracedCall> ReadTrace(const fs::path& log) {
  std::vector<TracedCall> calls;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    std::size_t open = line.find('(');
    if (open == std::string::npos || line.starts_with("+++") ||
        line.starts_with("---")) {
      continue;
    }
    calls.push_back({line.substr(0, open), line});
  }
  return calls;
}

// How many times each call is made by the program's own code: from its
// first call on (the check of descriptor 0 at its start), leaving out what
// the C library and the dynamic loader do before main().
struct CallCounts {
  std::map<std::string, int> beforeMain;
  /// Each call's occurrences, as the trace shows them.
  std::map<std::string, std::vector<std::string>> own;
};

CallCounts CountCalls(const std::vector<TracedCall>& calls) {
  CallCounts counts;
  bool inMain = false;
  for (const TracedCall& call : calls) {
    inMain = inMain || call.line.starts_with("fcntl(0, F_GETFD)");
    if (inMain) {
      counts.own[call.name].push_back(call.line);
    } else {
      ++counts.beforeMain[call.name];
    }
  }
  return counts;
}

// The failure injected in the run whose trace is `log`, as traced.
std::string InjectedCall(const fs::path& log) {
  for (const TracedCall& call : ReadTrace(log)) {
    if (call.line.find("(INJECTED)") != std::string::npos) return call.line;
  }
  return "";
}

// Whether `injected` made the folder look missing or closed to the run at
// the start of its search: then the listing is empty, with status 0.
bool HidesTheFolder(const std::string& injected) {
  if (!injected.starts_with("openat(AT_FDCWD, \"scores\"") ||
      injected.find("O_DIRECTORY") == std::string::npos) {
    return false;
  }
  for (const char* error : {"ENOENT", "ENOTDIR", "EACCES"}) {
    if (injected.find(std::string("= -1 ") + error) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Whether `text` is whole lines, each "Cannot read the file: NAME: ..."
// for a NAME of `candidates` or a warning; adds each NAME to `named`.
bool OnlyReadFailures(std::string_view text,
                      const std::set<std::string>& candidates,
                      std::set<std::string>& named) {
  while (!text.empty()) {
    std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) return false;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    // The directory test never fails loudly: a parameter whose look
    // failed is an output name, and one more draws this warning.
    if (line.starts_with("Extra parameter: ")) continue;
    if (!line.starts_with(kCannotRead)) return false;
    line.remove_prefix(kCannotRead.size());
    std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return false;
    std::string name(line.substr(0, colon));
    if (!candidates.contains(name)) return false;
    named.insert(name);
  }
  return true;
}

// Where the failure report starts in `out`, if it ends with one:
// "Exception CLASS in module clefdex at ADDRESS." LF "MESSAGE." CR LF.
std::size_t ReportStart(const std::string& out) {
  std::size_t start = out.rfind("Exception E");
  if (start == std::string::npos || !out.ends_with(".\r\n")) {
    return std::string::npos;
  }
  std::string_view report = std::string_view(out).substr(start);
  std::size_t lf = report.find(".\n");
  bool wellFormed = report.find(" in module clefdex at ") != std::string::npos &&
                    lf != std::string::npos && lf + 2 < report.size() - 3 &&
                    report.find("\r\n") == report.size() - 2;
  return wellFormed ? start : std::string::npos;
}

class FaultSweepTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return temp_.path(); }
  fs::path Scores() const { return Dir() / "scores"; }

  void SetUp() override {
    if (testing::RunsUnderWrapper()) {
      GTEST_SKIP() << "the sweep counts the calls of clefdex alone";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's own calls would be failed as well";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "a sanitizer's own calls would be failed as well";
#endif
#endif
    if (std::system("strace -o /dev/null -e inject=getpid:error=EIO:when=1 "
                    "true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "needs strace with fault injection (-e inject=), "
                      "which is not installed or cannot trace here";
    }
    fs::create_directory(Scores());
    fx::WriteBytes(Scores() / "big.mus",
                   fx::FinaleScore({.title = "Big"}, 3000));
    fx::WriteBytes(Scores() / "small.mus",
                   fx::FinaleScore({.title = "Small"}, 250));
    fx::WriteText(Scores() / "plain.mus", "no score at all\r\n");
    fs::create_directory(Scores() / "sub.mus");
    for (const auto& entry : fs::directory_iterator(Scores())) {
      candidates_.insert(entry.path().filename().string());
      const std::string name = entry.path().filename().string();
      if (name == "big.mus") listed_.push_back({name, "big.mus|Big\r\n"});
      if (name == "small.mus") listed_.push_back({name, "small.mus|Small\r\n"});
    }
    inputs_ = TakeSnapshot();
  }

  std::map<std::string, std::string> TakeSnapshot() const {
    std::map<std::string, std::string> snapshot;
    for (const auto& entry : fs::directory_iterator(Scores())) {
      snapshot[entry.path().filename().string()] =
          entry.is_regular_file() ? ReadFile(entry.path()) : "(folder)";
    }
    return snapshot;
  }

  // Puts the output `name` in the state the case starts from.
  void PrepareOutput(const std::string& name) {
    fs::remove(Dir() / name);
    if (name == "old.txt") fx::WriteText(Dir() / name, "old table\r\n");
    if (name == "keep.mus") fx::WriteBytes(Dir() / name, Score());
  }

  static std::vector<unsigned char> Score() {
    return fx::FinaleScore({.title = "Keep"}, 2000);
  }

  RunResult RunTraced(const std::string& output,
                      std::vector<std::string> straceOptions) {
    std::vector<std::string> launcher = {"timeout", "-s", "KILL", "20",
                                         "strace", "-qq", "-o",
                                         Log().string()};
    launcher.insert(launcher.end(), straceOptions.begin(),
                    straceOptions.end());
    return RunClefdex({.args = {"scores", output, "/t^f|^t"},
                       .cwd = Dir(),
                       .launcher = launcher});
  }

  fs::path Log() const { return Dir() / "trace.log"; }

  // The whole table, less the entries of the candidates in `unread`.
  std::string Table(const std::set<std::string>& unread) const {
    std::string table;
    for (const auto& [name, entry] : listed_) {
      if (!unread.contains(name)) table += entry;
    }
    return table;
  }

  // Checks one faulted run; returns what was wrong, or "" when all holds.
  std::string Check(const std::string& output, const RunResult& result) {
    std::ostringstream wrong;
    if (TakeSnapshot() != inputs_) wrong << "a score in the folder changed; ";
    if (result.exitStatus != 0 && result.exitStatus != 1) {
      wrong << "ended with status " << result.exitStatus << "; ";
      return wrong.str();
    }
    if (output == "keep.mus") {
      const std::vector<unsigned char> score = Score();
      if (ReadFile(Dir() / output) != std::string(score.begin(), score.end())) {
        wrong << "the score named as output changed; ";
      }
      if (result.exitStatus != 1) wrong << "the score was not refused; ";
    }
    if (result.exitStatus == 0) {
      std::set<std::string> unread;
      if (!OnlyReadFailures(result.out, candidates_, unread)) {
        wrong << "status 0 with more than read failures on standard output; ";
      }
      const std::string table =
          HidesTheFolder(InjectedCall(Log())) ? "" : Table(unread);
      if (ReadFile(Dir() / output) != table) {
        wrong << "status 0 without the whole table; ";
      }
    } else {
      std::size_t report = ReportStart(result.out);
      std::set<std::string> named;
      if (report == std::string::npos) {
        if (!ReportWriteFailed()) wrong << "status 1 without the report; ";
        report = result.out.size();
      }
      if (!OnlyReadFailures(std::string_view(result.out).substr(0, report),
                            candidates_, named)) {
        wrong << "status 1 with more than read failures before the report; ";
      }
    }
    return wrong.str();
  }

  // Whether the failure injected was that of the report's own write.
  bool ReportWriteFailed() const {
    return InjectedCall(Log()).starts_with("write(1, \"Exception ");
  }

  testing::TempDir temp_;
  std::set<std::string> candidates_;
  std::vector<std::pair<std::string, std::string>> listed_;
  std::map<std::string, std::string> inputs_;
};

TEST_F(FaultSweepTest, NoFailedCallChangesAScoreOrPassesForSuccess) {
  int runs = 0;
  std::vector<std::string> failures;
  for (const std::string output : {"new.txt", "old.txt", "keep.mus"}) {
    PrepareOutput(output);
    RunResult clean = RunTraced(output, {});
    ASSERT_EQ(Check(output, clean), "") << output << ": the run without fault";
    const CallCounts counts = CountCalls(ReadTrace(Log()));
    ASSERT_FALSE(counts.own.empty()) << "no call of the program's own seen";
    for (const auto& [call, occurrences] : counts.own) {
      if (kNotFailed.contains(call)) continue;
      const int before = counts.beforeMain.contains(call)
                             ? counts.beforeMain.at(call)
                             : 0;
      for (std::size_t at = 0; at < occurrences.size(); ++at) {
        for (const std::string& error : ErrorsOf(call, occurrences[at])) {
          const std::string fault =
              call + ":error=" + error + ":when=" +
              std::to_string(before + static_cast<int>(at) + 1);
          std::vector<std::vector<std::string>> faultSets = {
              {"-e", "trace=" + call, "-e", "inject=" + fault}};
          // A write that must wait makes the program wait in poll, which
          // no run without faults calls: it is failed after such a write.
          if (call == "write" && error == "EAGAIN") {
            for (const char* pollError : {"EINTR", "ENOMEM"}) {
              faultSets.push_back(
                  {"-e", "trace=write,poll", "-e", "inject=" + fault, "-e",
                   std::string("inject=poll:error=") + pollError + ":when=1"});
            }
          }
          for (const std::vector<std::string>& faults : faultSets) {
            PrepareOutput(output);
            RunResult result = RunTraced(output, faults);
            ++runs;
            std::string wrong = Check(output, result);
            if (!wrong.empty()) {
              failures.push_back(output + " with " + faults.back() + " (" +
                                 fault + "): " + wrong + "status " +
                                 std::to_string(result.exitStatus) +
                                 ", standard output:\n" + result.out);
            }
          }
        }
      }
    }
  }
  std::ostringstream all;
  for (const std::string& failure : failures) all << failure << "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs
                                << " faulted runs went wrong:\n" << all.str();
  std::cout << "[ sweep    ] " << runs << " faulted runs\n";
}

}  // namespace
}  // namespace clefdex
