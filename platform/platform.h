#pragma once

// The services of the operating system that the tool uses, in one place.
// Each platform has its own implementation file (posix.cpp, win32.cpp),
// chosen by the build; nothing outside platform/ knows which one it got.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/io_error.h"
#include "platform/output.h"

namespace clefdex::platform {

/// Prepares the process to run as a console program and remembers its
/// arguments. Called once, first thing in main().
void StartProcess(int argc, char** argv);

/// The command-line parameters after the program's own name, each whole.
std::vector<std::string> CommandLineParameters();

/// Whether "--help" and "--version" are switches here, as the platform's
/// users expect, rather than output names.
bool TakesLongSwitches();

/// The executable's file name without its directory, for the failure report.
std::string ModuleName();

/// Whether `path`, exactly as given, names an existing directory. Never
/// fails loudly: a path that cannot be examined is no directory.
bool IsDirectory(const std::string& path);

/// The process's standard output, shared by every message of the run.
std::shared_ptr<Output> StandardOutput();

/// Whether `name`, as an output name, stands for the console.
bool NamesConsole(const std::string& name);

/// Creates the output file `name` for writing, or empties it if it exists.
/// The console's name yields the console. Throws EInOutError.
std::shared_ptr<Output> CreateOutput(const std::string& name);

/// Reads up to buffer.size() bytes from the start of the file at `path`
/// into `buffer` and returns how many arrived. Never waits for data that
/// is not there yet. Throws EInOutError when the file cannot be read.
std::size_t ReadFilePrefix(const std::string& path,
                           std::span<unsigned char> buffer);

/// A directory searched for score files ("*.mus"), one match at a time, in
/// the order the system returns them, and the reading of those matches.
class ScoreFolder {
 public:
  /// Starts the search of `dir`, exactly as given. A directory that cannot
  /// be searched simply yields no match.
  explicit ScoreFolder(const std::string& dir);
  ~ScoreFolder();
  ScoreFolder(const ScoreFolder&) = delete;
  ScoreFolder& operator=(const ScoreFolder&) = delete;

  const std::string& Dir() const { return dir_; }

  /// The bare name of the next match, or false when there is none (or the
  /// search fails).
  bool NextMatch(std::string& name);

  /// Reads up to buffer.size() bytes from the start of the match `name` of
  /// this directory, as ReadFilePrefix does for its path.
  std::size_t ReadPrefix(const std::string& name,
                         std::span<unsigned char> buffer) const;

 private:
  struct Search;
  std::string dir_;
  std::unique_ptr<Search> search_;
};

}  // namespace clefdex::platform
