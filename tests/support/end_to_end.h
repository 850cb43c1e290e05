#pragma once

// The fixture of the end-to-end tests: a fresh directory to run the built
// clefdex in, and what the platforms rightly do differently.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/finale_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace clefdex::testing {

#ifdef _WIN32
/// The failure report names the executable's file name.
inline constexpr const char* kReportStart =
    "Exception EInOutError in module clefdex.exe at 00401000.\n";
/// Paths are joined with a backslash.
inline constexpr const char* kSeparator = "\\";
/// "con" is the console device itself, not standard output.
inline constexpr bool kConsoleIsStandardOutput = false;
/// "--help" and "--version" are output names, as every other parameter.
inline constexpr bool kLongSwitchesTaken = false;
/// The usage text's last line, and how many line feeds it holds.
inline constexpr const char* kUsageEnd = "^m modified (initials)\r\n";
inline constexpr int kUsageLineFeeds = 17 + 3;
#else
inline constexpr const char* kReportStart =
    "Exception EInOutError in module clefdex at 00401000.\n";
inline constexpr const char* kSeparator = "/";
inline constexpr bool kConsoleIsStandardOutput = true;
inline constexpr bool kLongSwitchesTaken = true;
/// The usage text lists the long switches after the usage lines.
inline constexpr const char* kUsageEnd =
    "-t\"template\", -?, - alone or an existing directory.\r\n";
inline constexpr int kUsageLineFeeds = 17 + 3 + 13;
#endif

// An environment entry for `env` that keeps the AddressSanitizer options of
// the run (a sanitizer build) and adds `option`; other builds ignore it.
inline std::string AsanOptionsWith(const std::string& option) {
  const char* given = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (given ? given : "") + ":" + option;
}

// The strace options that refuse the program every new thread (EAGAIN, as
// a process at its limit of threads is refused), so that it reads one score
// at a time, on its one thread, and the trace and its injections meet every
// open and read as a system call of its own. A "trace=" set among
// `straceOptions` gets the thread's calls added: strace injects only into
// the calls it traces.
inline std::vector<std::string> OneAtATime(
    std::vector<std::string> straceOptions, const char* error = "EAGAIN") {
  for (std::string& option : straceOptions) {
    if (option.starts_with("trace=")) option += ",clone,clone3";
  }
  straceOptions.insert(straceOptions.begin(),
                       {"-e", std::string("inject=clone,clone3:error=") +
                                  error});
  return straceOptions;
}

// A launcher that runs the program under strace with `straceOptions`,
// reading one score at a time (OneAtATime); the leak check of a sanitizer
// build cannot run under a tracer.
inline std::vector<std::string> UnderStrace(
    std::vector<std::string> straceOptions) {
  std::vector<std::string> launcher = {"env", AsanOptionsWith("detect_leaks=0"),
                                       "strace"};
  straceOptions = OneAtATime(std::move(straceOptions));
  launcher.insert(launcher.end(), straceOptions.begin(), straceOptions.end());
  return launcher;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

/// Whether `name` ends in ".mus" in any ASCII letter case.
inline bool HasMusExtension(std::string_view name) {
  if (name.size() < 4) return false;
  std::string ext(name.substr(name.size() - 4));
  for (char& c : ext) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return ext == ".mus";
}

/// What reached the console ("con"): standard output on POSIX, the console
/// device on Windows.
inline const std::string& ConsoleOf(const RunResult& result) {
  return kConsoleIsStandardOutput ? result.out : result.console;
}

/// Skips a test that reads what "con" receives when there is no console to
/// read it from (Windows without a terminal). Where the environment variable
/// CLEFDEX_EXPECT_CONSOLE is set, a missing console fails the test instead.
#define CLEFDEX_REQUIRE_CONSOLE()                                   \
  do {                                                              \
    if (!::clefdex::testing::ConsolePresent()) {                    \
      if (std::getenv("CLEFDEX_EXPECT_CONSOLE")) {                  \
        FAIL() << "no console, though CLEFDEX_EXPECT_CONSOLE is set"; \
      }                                                             \
      GTEST_SKIP() << "no console: run the tests under a terminal";  \
    }                                                               \
  } while (false)

/// Skips a test that needs /dev/full, a device every write to fails,
/// where the system has none (Linux has it; macOS and the BSDs do not).
#define CLEFDEX_REQUIRE_DEV_FULL()                                  \
  do {                                                              \
    if (!CLEFDEX_HAVE_DEV_FULL) {                                   \
      GTEST_SKIP() << "no /dev/full on this system";                \
    }                                                               \
  } while (false)

class EndToEndTest : public ::testing::Test {
 protected:
  std::filesystem::path Dir() const { return temp_.path(); }

  void AddScore(const std::string& name, const fixtures::ScoreFields& fields) {
    fixtures::WriteBytes(Dir() / name, fixtures::FinaleScore(fields, 2000));
  }

  RunResult Run(std::vector<std::string> args,
                StdoutTo stdoutTo = StdoutTo::Pipe) {
    RunResult result = RunClefdex({std::move(args), Dir(), stdoutTo});
    EXPECT_EQ(result.err, "") << "standard error must stay empty";
    return result;
  }

  // The names of the directory's entries in the order the system lists them.
  std::vector<std::string> ListedNames() const {
    return ListedNames(Dir());
  }
  static std::vector<std::string> ListedNames(
      const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempDir temp_;
};

}  // namespace clefdex::testing
