// Fails every system call that clefdex's own code makes, one occurrence at a
// time, with the errors that call can really return (strace's fault
// injection), over a small folder and five outputs: a new file, an
// existing plain table, an existing score, a score as standard output
// ("1<>") and a table that is standard output's own file; the checks of the
// outputs' first bytes are also given reads that bring less than the file
// holds. Whatever fails, no score may change, the run must end by itself
// with status 0 or 1, status 0 must come only with the whole table, and
// status 1 with the report, on standard error where standard output could
// not take it.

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
using testing::RunRequest;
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
// library sees a failure only as an unchanged break), the process's end
// cannot fail in a way the program could answer, and futex is the C
// library's own lock, whose wake never fails and whose wait retries its
// interruptions itself (it ends the process on any other answer).
const std::set<std::string> kNotFailed = {"brk", "exit_group", "exit",
                                          "futex"};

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
  /// The reads of the outputs' first bytes: those before the folder's
  /// listing starts.
  int outputReads = 0;
};

CallCounts CountCalls(const std::vector<TracedCall>& calls) {
  CallCounts counts;
  bool inMain = false;
  bool listing = false;
  for (const TracedCall& call : calls) {
    inMain = inMain || call.line.starts_with("fcntl(0, F_GETFD)");
    listing = listing || call.name == "getdents64";
    if (inMain) {
      counts.own[call.name].push_back(call.line);
      if (call.name == "pread64" && !listing) ++counts.outputReads;
    } else {
      ++counts.beforeMain[call.name];
    }
  }
  return counts;
}

// Where a case's run writes: the output named (none for the console) and,
// where standard output is a file opened by "1<>", that file.
struct Outputs {
  std::string named;
  std::string standardOutput;
};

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
    if (name.empty()) return;
    fs::remove(Dir() / name);
    if (name == "old.txt") fx::WriteText(Dir() / name, Original(name));
    if (name == "keep.mus") fx::WriteBytes(Dir() / name, Score());
  }

  void Prepare(const Outputs& outputs) {
    PrepareOutput(outputs.named);
    if (outputs.standardOutput != outputs.named) {
      PrepareOutput(outputs.standardOutput);
    }
  }

  static std::vector<unsigned char> Score() {
    return fx::FinaleScore({.title = "Keep"}, 2000);
  }

  RunResult RunTraced(const Outputs& outputs,
                      std::vector<std::string> straceOptions) {
    std::vector<std::string> launcher = {"timeout", "-s", "KILL", "20",
                                         "strace", "-qq", "-o",
                                         Log().string()};
    launcher.insert(launcher.end(), straceOptions.begin(),
                    straceOptions.end());
    RunRequest request{.args = {"scores", "/t^f|^t"},
                       .cwd = Dir(),
                       .launcher = launcher};
    if (!outputs.named.empty()) request.args.push_back(outputs.named);
    if (!outputs.standardOutput.empty()) {
      request.stdoutTo = testing::StdoutTo::File;
      request.stdoutFile = outputs.standardOutput;
      request.readWriteStdoutFile = true;
    }
    return RunClefdex(request);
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

  // Parts the lines of `text` into the table's entries and the rest.
  void SplitEntries(std::string_view text, std::string& entries,
                    std::string& rest) const {
    while (!text.empty()) {
      std::size_t end = text.find("\r\n");
      std::size_t length = end == std::string_view::npos ? text.size() : end + 2;
      std::string_view line = text.substr(0, length);
      text.remove_prefix(length);
      bool entry = false;
      for (const auto& listed : listed_) entry = entry || listed.second == line;
      (entry ? entries : rest).append(line);
    }
  }

  // Checks one faulted run; returns what was wrong, or "" when all holds.
  std::string Check(const Outputs& outputs, const RunResult& result) {
    std::ostringstream wrong;
    if (TakeSnapshot() != inputs_) wrong << "a score in the folder changed; ";
    if (result.exitStatus != 0 && result.exitStatus != 1) {
      wrong << "ended with status " << result.exitStatus << "; ";
      return wrong.str();
    }
    for (const std::string& name : {outputs.named, outputs.standardOutput}) {
      if (name != "keep.mus") continue;
      const std::vector<unsigned char> score = Score();
      if (ReadFile(Dir() / name) != std::string(score.begin(), score.end())) {
        wrong << "the score named as output changed; ";
      }
      if (result.exitStatus != 1) wrong << "the score was not refused; ";
    }
    // What standard output received (nothing, where it is the score kept),
    // and the table: in a file of its own, or among the messages.
    std::string out = outputs.standardOutput.empty() ? result.out
                      : outputs.standardOutput == "keep.mus"
                          ? ""
                          : ReadFile(Dir() / outputs.standardOutput);
    std::string table;
    if (outputs.named.empty() || outputs.named == outputs.standardOutput) {
      std::string messages;
      SplitEntries(out, table, messages);
      out = messages;
    } else {
      table = ReadFile(Dir() / outputs.named);
    }
    if (result.exitStatus == 0) {
      std::set<std::string> unread;
      if (!OnlyReadFailures(out, candidates_, unread)) {
        wrong << "status 0 with more than read failures on standard output; ";
      }
      const std::string whole =
          HidesTheFolder(InjectedCall(Log())) ? "" : Table(unread);
      if (table != whole) wrong << "status 0 without the whole table; ";
      if (!result.err.empty()) wrong << "status 0 with standard error; ";
      return wrong.str();
    }
    // The report ends standard output, or is all of standard error where
    // standard output could not take it, which then keeps its file as it
    // was. A reader that has gone gets none, and neither does a run whose
    // standard output is a score and whose standard error fails.
    std::size_t report = ReportStart(out);
    const bool onError = report == std::string::npos &&
                         ReportStart(result.err) == 0;
    if (onError && !outputs.standardOutput.empty() &&
        out == Original(outputs.standardOutput)) {
      out.clear();
    }
    if (report == std::string::npos) {
      if (!onError && !ReaderWentAway() &&
          !(outputs.standardOutput == "keep.mus" && StandardErrorFailed())) {
        wrong << "status 1 without the report; ";
      }
      report = out.size();
    }
    if (!onError && !result.err.empty()) {
      wrong << "standard error holds more than the report; ";
    }
    std::set<std::string> named;
    if (!OnlyReadFailures(std::string_view(out).substr(0, report), candidates_,
                          named)) {
      wrong << "status 1 with more than read failures before the report; ";
    }
    return wrong.str();
  }

  // Whether the failure injected was a write to standard output's pipe
  // whose reader has gone: then nothing more is said.
  bool ReaderWentAway() const {
    const std::string injected = InjectedCall(Log());
    return injected.starts_with("write(1, ") &&
           injected.find("EPIPE") != std::string::npos;
  }

  // Whether the failure injected was a call on standard error's descriptor:
  // its check, or the report's write.
  bool StandardErrorFailed() const {
    const std::string injected = InjectedCall(Log());
    return injected.find("(2, ") != std::string::npos &&
           injected.find("(2, ") == injected.find('(');
  }

  // What the output `name` held before the run.
  static std::string Original(const std::string& name) {
    return name == "old.txt" ? "old table\r\n" : "";
  }

  testing::TempDir temp_;
  std::set<std::string> candidates_;
  std::vector<std::pair<std::string, std::string>> listed_;
  std::map<std::string, std::string> inputs_;
};

// The faults of one call's occurrence `at` (from 1, counted over the whole
// trace): each of its errors, and for a read of an output's first bytes,
// results that bring less than asked for.
std::vector<std::string> FaultsOf(const std::string& call,
                                  const std::string& line, int at,
                                  bool readsAnOutput) {
  std::vector<std::string> faults;
  const std::string when = ":when=" + std::to_string(at);
  for (const std::string& error : ErrorsOf(call, line)) {
    faults.push_back(call + ":error=" + error + when);
  }
  if (readsAnOutput) {
    for (const char* count : {"0", "18"}) {
      faults.push_back(call + ":retval=" + count + when);
    }
  }
  return faults;
}

TEST_F(FaultSweepTest, NoFailedCallChangesAScoreOrPassesForSuccess) {
  int runs = 0;
  std::vector<std::string> failures;
  const Outputs cases[] = {{"new.txt", ""},
                           {"old.txt", ""},
                           {"keep.mus", ""},
                           {"", "keep.mus"},
                           {"old.txt", "old.txt"}};
  for (const Outputs& outputs : cases) {
    const std::string label =
        outputs.named + (outputs.standardOutput.empty()
                             ? ""
                             : " 1<>" + outputs.standardOutput);
    Prepare(outputs);
    RunResult clean = RunTraced(outputs, {});
    ASSERT_EQ(Check(outputs, clean), "") << label << ": the run without fault";
    const CallCounts counts = CountCalls(ReadTrace(Log()));
    ASSERT_FALSE(counts.own.empty()) << "no call of the program's own seen";
    for (const auto& [call, occurrences] : counts.own) {
      if (kNotFailed.contains(call)) continue;
      const int before = counts.beforeMain.contains(call)
                             ? counts.beforeMain.at(call)
                             : 0;
      for (std::size_t at = 0; at < occurrences.size(); ++at) {
        const bool readsAnOutput =
            call == "pread64" && static_cast<int>(at) < counts.outputReads;
        for (const std::string& fault :
             FaultsOf(call, occurrences[at], before + static_cast<int>(at) + 1,
                      readsAnOutput)) {
          std::vector<std::vector<std::string>> faultSets = {
              {"-e", "trace=" + call, "-e", "inject=" + fault}};
          // A write that must wait makes the program wait in poll, which
          // no run without faults calls: it is failed after such a write.
          if (call == "write" && fault.find("EAGAIN") != std::string::npos) {
            for (const char* pollError : {"EINTR", "ENOMEM"}) {
              faultSets.push_back(
                  {"-e", "trace=write,poll", "-e", "inject=" + fault, "-e",
                   std::string("inject=poll:error=") + pollError + ":when=1"});
            }
          }
          for (const std::vector<std::string>& faults : faultSets) {
            Prepare(outputs);
            RunResult result = RunTraced(outputs, faults);
            ++runs;
            std::string wrong = Check(outputs, result);
            if (!wrong.empty()) {
              failures.push_back(label + " with " + faults.back() + " (" +
                                 fault + "): " + wrong + "status " +
                                 std::to_string(result.exitStatus) +
                                 ", standard output:\n" + result.out +
                                 "standard error:\n" + result.err);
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
