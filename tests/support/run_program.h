#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace clefdex::testing {

/// Where the program's standard output goes.
enum class StdoutTo {
  Pipe,      ///< captured
  Terminal,  ///< a terminal (a pseudo-terminal, or on Windows the console)
  DevFull,   ///< /dev/full: every write fails (POSIX only)
  Closed,    ///< a pipe whose reader has gone
};

struct RunRequest {
  std::vector<std::string> args;  ///< after the program's name
  std::filesystem::path cwd;
  StdoutTo stdoutTo = StdoutTo::Pipe;
};

struct RunResult {
  std::string out;  ///< bytes written to standard output (or the terminal)
  std::string err;  ///< bytes written to standard error
  int exitStatus = -1;  ///< the exit status, or 128 + signal number
  /// On Windows, the bytes that reached the console during the run, whether
  /// through standard output or through the device "con"; with
  /// StdoutTo::Terminal they are also `out`. Empty on POSIX, where the
  /// console is standard output, and where no console is present.
  std::string console;
};

/// Runs the clefdex executable under test and waits for it.
RunResult RunClefdex(const RunRequest& request);

/// Whether the tests run with a console that RunClefdex can capture
/// (always true on POSIX, where a pseudo-terminal is made for each run).
bool ConsolePresent();

}  // namespace clefdex::testing
