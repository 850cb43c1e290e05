#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace clefdex::testing {

/// Where the program's standard output goes.
enum class StdoutTo {
  Pipe,      ///< captured
  Terminal,  ///< a pseudo-terminal, captured
  DevFull,   ///< /dev/full: every write fails
  Closed,    ///< a pipe whose reader has gone
};

struct RunRequest {
  std::vector<std::string> args;  ///< after the program's name
  std::filesystem::path cwd;
  StdoutTo stdoutTo = StdoutTo::Pipe;
};

struct RunResult {
  std::string out;  ///< bytes written to standard output
  std::string err;  ///< bytes written to standard error
  int exitStatus = -1;  ///< the exit status, or 128 + signal number
};

/// Runs the clefdex executable under test and waits for it.
RunResult RunClefdex(const RunRequest& request);

}  // namespace clefdex::testing
