#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace clefdex::testing {

/// Where the program's standard output goes.
enum class StdoutTo {
  Pipe,      ///< captured
  Terminal,  ///< a terminal (a pseudo-terminal, or on Windows the console)
  DevFull,   ///< /dev/full: every write fails (POSIX only)
  Closed,    ///< a pipe whose reader has gone
  Absent,    ///< no descriptor 1 at all: the program starts without it
  NonBlockingPipe,  ///< captured through a pipe set to O_NONBLOCK
  File,      ///< RunRequest::stdoutFile, as a shell's ">" or ">>" opens it
  /// The console through a handle that may only write (Windows only), as a
  /// parent may hand it over; its bytes are `out`.
  WriteOnlyTerminal,
};

/// Where the program's standard error goes.
enum class StderrTo {
  Pipe,            ///< captured
  Terminal,        ///< a terminal of its own, captured
  StdoutTerminal,  ///< the terminal of StdoutTo::Terminal, whose bytes are `out`
  Stdout,          ///< the very open file of standard output, as "2>&1"
};

struct RunRequest {
  std::vector<std::string> args{};  ///< after the program's name
  std::filesystem::path cwd{};
  StdoutTo stdoutTo = StdoutTo::Pipe;
  /// With StdoutTo::File: the file, relative to `cwd` unless absolute, and
  /// whether standard output appends to it (">>") or empties it first (">").
  std::filesystem::path stdoutFile{};
  bool appendToStdoutFile = false;
  /// With StdoutTo::File: opened for reading and writing at its start and
  /// not emptied, as the shell's "1<>" opens it.
  bool readWriteStdoutFile = false;
  /// With StdoutTo::File (Windows only): opened to append alone
  /// (FILE_APPEND_DATA, no FILE_WRITE_DATA) and left at its start, as Go's
  /// os.OpenFile with O_APPEND hands a file to a child.
  bool appendOnlyStdoutFile = false;
  StderrTo stderrTo = StderrTo::Pipe;
  /// The width in columns that the run's pseudo-terminals say they have;
  /// 0 sets none, so they say 0 (POSIX only).
  unsigned short terminalColumns = 0;
  /// The child's limit of open descriptors (RLIMIT_NOFILE); 0 keeps ours.
  unsigned openFileLimit = 0;
  /// The child's limit of file size in bytes (RLIMIT_FSIZE); 0 keeps ours.
  unsigned long fileSizeLimit = 0;
  /// The child's limit of address space in bytes (RLIMIT_AS); 0 keeps ours
  /// (POSIX only).
  unsigned long addressSpaceLimit = 0;
  /// A program and its arguments that start the executable, which follows
  /// them with the run's own arguments (for example unshare and a shell).
  std::vector<std::string> launcher{};
  /// The program to start in place of the clefdex under test: on POSIX,
  /// CLEFDEX_PRELOADABLE_EXE for a run with a preloaded library, which a
  /// statically linked program would never load; on Windows, a copy of
  /// clefdex under another name.
  std::string executable{};
  /// Windows only: the program to start, by its UTF-16 name, where the ANSI
  /// code page cannot hold that name; it takes the place of `executable`.
  std::wstring wideExecutable{};
  /// Windows only: more of the command line, after `args`, in UTF-16 and
  /// exactly as the program is to receive it (quotes and all), for text
  /// that the ANSI code page cannot hold.
  std::wstring wideArgs{};
  /// Changes to the child's environment, in order: "NAME=value" sets a
  /// variable, "NAME" alone removes it (POSIX only).
  std::vector<std::string> environment{};
  /// Called while the child runs: on POSIX before its output is read, on
  /// Windows while it is read, with the child's process id.
  std::function<void(pid_t)> whileRunning{};
};

struct RunResult {
  std::string out;  ///< bytes written to standard output (or the terminal)
  std::string err;  ///< bytes written to standard error (or its terminal)
  int exitStatus = -1;  ///< the exit status, or 128 + signal number
  /// On Windows, the text that reached the console during the run, in
  /// UTF-8, whether through standard output or through the device "con"; with
  /// StdoutTo::Terminal they are also `out`. Empty on POSIX, where the
  /// console is standard output, and where no console is present.
  std::string console;
};

/// Runs the clefdex executable under test and waits for it. When the
/// environment variable CLEFDEX_TEST_WRAPPER holds a command (words split at
/// blanks, e.g. "valgrind -q --error-exitcode=99"), the executable is started
/// through it.
RunResult RunClefdex(const RunRequest& request);

/// Whether the tests run with a console that RunClefdex can capture
/// (always true on POSIX, where a pseudo-terminal is made for each run).
bool ConsolePresent();

/// Whether the search for "*.mus" finds `file`, by the rule Windows
/// documents (FsRtlIsNameInExpression): its name ends in ".mus" in any
/// letter case, or, on Windows, its 8.3 short name does, which Wine gives
/// every long name and Windows only where the volume keeps short names.
bool SearchFinds(const std::filesystem::path& file);

/// Whether the tests run under Wine (never on POSIX).
bool RunningUnderWine();

/// Whether the executable runs under CLEFDEX_TEST_WRAPPER. A wrapper such
/// as valgrind uses descriptors of its own, so descriptor limits differ.
bool RunsUnderWrapper();

}  // namespace clefdex::testing
