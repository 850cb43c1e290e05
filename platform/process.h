#pragma once

// The process: its start, its command line, its name, the system's code
// page and clock, and the report of a failure that no code of the program
// catches.

#include <bitset>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_name.h"

namespace clefdex::platform {

/// Prepares the process to run as a console program and remembers its
/// arguments. Called once, first thing in main().
void StartProcess(int argc, char** argv);

/// One command-line parameter, with two faces: `text`, its bytes in the
/// system's code page, which the command line sorts and messages show, and
/// `name`, its exact native text, which reaches the system. Where the code
/// page lacks one of its characters, `text` holds "?" in its place and
/// `exact` is false: such a text is no help switch, whatever it looks like
/// ("-?" for "-\u0141"), but one that begins with "/t" or "-t", which
/// every code page holds, is still the template switch, the "?" in its
/// template.
struct Parameter {
  std::string text;
  NativeName name;
  bool exact = true;
};

/// What the system told of a failure that no code of the program catches:
/// on Windows an unhandled structured exception; on every system a C++
/// exception that escaped a thread of StartThread's (UncaughtException),
/// which is the exception being handled while the report runs.
struct Crash {
  enum class Kind {
    AccessViolation,
    StackOverflow,
    DivisionByZero,
    UncaughtException,
    Other,
  };
  /// What an access violation tried at `target`; Unknown where the system
  /// does not say.
  enum class Access { Unknown, Read, Write, Execution };
  Kind kind = Kind::Other;
  /// The system's own code of the failure.
  std::uint32_t code = 0;
  /// The address of the instruction that failed.
  std::uintptr_t address = 0;
  Access access = Access::Unknown;
  std::uintptr_t target = 0;
};

/// Reports `crash`, with the `context` that ReportCrashes was given.
/// Called on the thread that failed, with little stack left; it must
/// neither throw nor allocate.
using CrashReport = void (*)(void* context, const Crash& crash) noexcept;

/// From now on a failure that no code of the program catches is passed to
/// `report` (none: to nobody), once, and the process then ends with exit
/// status `status` rather than by the system's own handling (on Windows,
/// Windows Error Reporting and the exception's code). On POSIX a crash is a
/// signal, whose default ending is kept; only an uncaught exception of a
/// thread (EndByUncaughtException) is reported.
void ReportCrashes(CrashReport report, void* context, int status);

/// Ends the process for a C++ exception that escaped a thread of
/// StartThread's; called inside the handler that caught it. The report that
/// ReportCrashes set is given a Crash of kind UncaughtException, once, and
/// the process ends with ReportCrashes' status, as for a crash; where no
/// report is set, std::terminate ends it, as the escaped exception would.
[[noreturn]] void EndByUncaughtException() noexcept;

/// The command-line parameters after the program's own name, each whole
/// and every one of them, empty ones too: as the system hands them over
/// where it splits them itself (POSIX), or split by the Windows rules
/// (SplitCommandLine) where it keeps the command line whole.
std::vector<Parameter> CommandLineParameters();

/// The separator of a path's parts: '/' on POSIX, '\\' on Windows.
char PathSeparator();

/// Which family of systems this is, whose users expect its conventions.
enum class SystemFamily { Posix, Windows };
SystemFamily ThisSystem();

/// The executable's file name without its directory, for the failure report.
/// Allocates nothing that can fail: the report names the program when
/// memory has run out too.
std::string_view ModuleName() noexcept;

/// The bytes that begin a character of two bytes in the system's code page,
/// where a template is walked by character so that a trail byte is never
/// read as "^": none where every character is one byte, and none in UTF-8,
/// whose longer characters hold no ASCII byte.
using LeadBytes = std::bitset<256>;
LeadBytes SystemLeadBytes();

/// The time since a fixed point, as the system keeps it without asking the
/// hardware's counter: it never goes back, and moves in steps of a few
/// milliseconds (up to 16 on Windows). Cheap enough to read for every file.
std::chrono::milliseconds CoarseClock() noexcept;

}  // namespace clefdex::platform
