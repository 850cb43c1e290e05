#pragma once

// The services of the operating system that the tool uses, in one place:
// mechanism only (what the system does and answers), never what a run
// decides from it. Each platform has its own implementation file
// (posix.cpp, win32.cpp), chosen by the build; nothing outside platform/
// knows which one it got.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/io_error.h"

namespace clefdex::platform {

/// Prepares the process to run as a console program and remembers its
/// arguments. Called once, first thing in main().
void StartProcess(int argc, char** argv);

/// A name exactly as the system takes it: on POSIX its bytes, on Windows
/// its UTF-16 units (held here as their bytes). Only the platform layer
/// reads what it holds; everyone else carries it to the call that needs it,
/// so that a name never has to be found again from a text that shows it.
class NativeName {
 public:
  NativeName() = default;
  explicit NativeName(std::string units) : units_(std::move(units)) {}

  const std::string& Units() const { return units_; }
  bool empty() const { return units_.empty(); }
  friend bool operator==(const NativeName&, const NativeName&) = default;

 private:
  std::string units_;
};

/// The native name of `text`, given in the system's code page.
NativeName NativeNameOf(std::string_view text);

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

/// Reports a failure that no code of the program catches: the words of
/// the failure report, its class name ("EAccessViolation") and its message.
/// Called on the thread that failed, with little stack left; it must
/// neither throw nor allocate.
using CrashReport = void (*)(const char* className,
                             const char* message) noexcept;

/// From now on a failure that no code of the program catches (on Windows
/// an unhandled structured exception: an access violation, a stack
/// overflow) is passed to `report`, and the process then ends with exit
/// status `status` rather than by the system's own handling (on Windows,
/// Windows Error Reporting and the exception's code). On POSIX such a
/// failure is a signal, whose default ending is kept.
void ReportCrashes(CrashReport report, int status);

/// Splits a command line that the system keeps whole, in UTF-16, into the
/// parameters after the program's own name.
using CommandLineSplitter = std::vector<std::wstring> (*)(std::wstring_view);

/// The command-line parameters after the program's own name, each whole:
/// as the system hands them over where it splits them itself (POSIX), or
/// split by `split` where it keeps the command line whole (Windows).
std::vector<Parameter> CommandLineParameters(CommandLineSplitter split);

/// Whether a parameter that begins with "--" is a switch here, as the
/// platform's users expect, rather than an output name; where it is, paths
/// begin with "/".
bool TakesLongSwitches();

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

/// Whether `path` names an existing directory: the very folder that a
/// ScoreFolder of `path` searches (on Windows resolved as the system
/// resolves the name, trailing blanks and dots dropped). Never fails
/// loudly: a path that cannot be examined is no directory.
bool IsDirectory(const NativeName& path);

/// An open place that bytes go to: a file, a pipe, a device, a terminal.
class Device {
 public:
  virtual ~Device() = default;

  /// Writes some of the `size` bytes at `data` (at least one when size > 0,
  /// unless the device has no room left) and returns how many it took.
  /// Waits for a device that cannot take bytes yet. Throws EInOutError.
  virtual std::size_t Write(const char* data, std::size_t size) = 0;

  /// Releases the device; throws EInOutError when that reports a failure,
  /// which may be the first sign that written bytes were lost.
  virtual void Close() = 0;

  /// Whether a person reads what arrives: a terminal or the console.
  virtual bool IsTerminal() const = 0;
};

// The questions below are answered for the devices this layer hands out
// (StandardOutput, StandardError, OpenedOutput::TakeDevice); any other
// device is answered as one that is no terminal and no pipe.

/// How a terminal reads the bytes it is sent.
enum class Charset {
  Ascii,     ///< only the bytes below 0x80 are known to show as meant
  EightBit,  ///< each byte is a character of an 8-bit set
  Utf8,      ///< the bytes are UTF-8
  /// Write takes UTF-8 and the terminal shows its characters, whatever the
  /// system's code page; text in that code page is decoded first
  /// (AppendSystemTextAsUtf8).
  Unicode,
};

/// How `terminal` reads the bytes it is sent; EightBit for a device that
/// is no terminal. Asked once per device: it does not change.
Charset TerminalCharset(const Device& terminal);

/// Appends `text`, in the system's code page, to `utf8`, decoded into
/// UTF-8; as it is where that code page is the bytes themselves (POSIX).
void AppendSystemTextAsUtf8(std::string_view text, std::string& utf8);

/// How many columns wide `terminal` is now; 0 when it does not say or is no
/// terminal. Costs a system call.
std::size_t TerminalColumns(const Device& terminal);

/// Whether `one` and `other` are both terminals and one and the same: what
/// either writes shows on the same screen.
bool ShareScreen(const Device& one, const Device& other);

/// Whether `device` is a pipe with no name in the file system (or a
/// socket, as some shells join a pipeline with): what the shell's "|"
/// makes. Costs a few system calls.
bool IsUnnamedPipe(const Device& device);

/// The most columns that BlankRowOnInterrupt blanks.
inline constexpr std::size_t kMaxBlankOnInterrupt = 128;

/// The process's one registration for an interrupt (on POSIX SIGINT,
/// SIGTERM, SIGHUP or SIGQUIT; on the Windows console Ctrl-C, Ctrl-Break or
/// the closing of its window): should one come before the next call, the
/// first `columns` columns (at most kMaxBlankOnInterrupt) of the row the
/// cursor is on in `terminal` are blanked, the cursor left at the row's
/// start, and the process then ends by the signal as it would have without
/// this. A stop of job control (POSIX SIGTSTP, the terminal's Ctrl-Z)
/// blanks the row the same way before the process stops. 0, or a device
/// that is no terminal, clears the registration. The bytes for it are
/// ready beforehand: the interrupt allocates nothing. A signal the process
/// was started to ignore stays ignored.
void BlankRowOnInterrupt(const Device& terminal, std::size_t columns);

/// The bytes that draw the row again when the process goes on after a stop
/// of job control (POSIX SIGCONT), on the terminal of BlankRowOnInterrupt
/// while that registration lasts: `row`, of which the first
/// kMaxBlankOnInterrupt + 1 bytes are kept in room of the platform's own.
/// Empty: nothing is drawn. Where the system has no job control, nothing
/// is ever drawn.
void DrawRowAgainAfterStop(std::string_view row);

/// The process's standard output. Closing it leaves the descriptor or handle
/// open for whatever the process writes after; where the system can tell,
/// closing one that was written to reports an error that shows only when
/// its file is closed (a network or quota failure).
std::unique_ptr<Device> StandardOutput();

/// The process's standard error. Closing it leaves the descriptor or handle
/// open. Making it costs a system call or two: only a run that has reason
/// to write there asks for it.
std::unique_ptr<Device> StandardError();


/// The table's output file as its one open found it, before anything was
/// written to it or emptied. What it is comes from the open descriptor or
/// handle, never from a look at the name taken before: by then the name may
/// lead somewhere else.
class OpenedOutput {
 public:
  enum class Kind {
    /// A regular (disk) file, open for reading; for writing too once the
    /// check let it through (OpenForWriting).
    File,
    /// A regular file that refused to be read: opened for writing only.
    WriteOnlyFile,
    /// A FIFO, pipe, terminal, console or other device: only ever written.
    Stream,
  };

  virtual ~OpenedOutput() = default;

  virtual Kind WhatOpened() const = 0;

  /// Whether this is the very file that standard output writes to, as the
  /// open found it (a look that failed threw then).
  virtual bool IsStandardOutputFile() const = 0;

  /// Whether what is written goes after the bytes the file holds rather
  /// than over them from its start: a standard stream opened for appending
  /// (">>"), or one whose position is past the start (another program wrote
  /// to it first). A file the table's own open found writes from its start.
  virtual bool WritesAtEnd() const { return false; }

  /// Reads the start of a File into `buffer` with one read, which may
  /// bring fewer bytes than the file holds (the caller compares with
  /// Size). A file found there whose size is 0 and that reads as empty is
  /// read once more past the size the system keeps for it, where the file
  /// system allows that (a direct read). Throws EInOutError.
  virtual std::size_t ReadStart(std::span<unsigned char> buffer) = 0;

  /// The file's size in bytes. Throws EInOutError.
  virtual std::uint64_t Size() = 0;

  /// Opens for writing the file that was looked at, once the check let it
  /// through, so that a file refused is never opened for writing at all;
  /// before Empty and TakeDevice. Where the name now leads to another file,
  /// throws EInOutError (access denied), as for any other failure to open.
  virtual void OpenForWriting() {}

  /// Empties the file; the table is then written from its start. Throws
  /// EInOutError.
  virtual void Empty() = 0;

  /// The device that the table is written to; this object is spent.
  virtual std::unique_ptr<Device> TakeDevice() = 0;

  /// Where this is a named stream of a file (on Windows "Song.mus:toc"),
  /// that file's own, unnamed stream, opened as a File (or a WriteOnlyFile
  /// where it refuses to be read) to be examined as well: writing any
  /// stream of a file changes the file, its times included. nullptr for a
  /// file's own stream, for a stream whose file does not exist yet, and
  /// where the system has no streams. Asked once. Throws EInOutError where
  /// that file exists but cannot be opened.
  virtual std::unique_ptr<OpenedOutput> TakeFileOfStream() { return nullptr; }
};

/// Opens the output `name` for the table with opens that empty nothing: a
/// name that does not exist yet is created (with the usual permissions)
/// for reading and writing; a regular file that is there is opened for
/// reading, leaving its access time alone where the system allows it, and
/// for writing only by OpenForWriting; one that refuses to be read is
/// opened for writing only, where it is empty; a FIFO or device for writing
/// only, as a shell's redirection would. A name that ends in a separator
/// and names no folder fails as a missing folder does. Throws EInOutError
/// when it cannot be opened.
std::unique_ptr<OpenedOutput> OpenOutput(const NativeName& name);

/// The two standard streams that the process writes to.
enum class StandardStream { Output, Error };

/// A standard stream as the process was handed it, examined through its
/// own descriptor or handle, never by a name. A regular file is read
/// through a read-only reopen of the very same file where the system offers
/// one (/proc/self/fd/N on Linux, F_GETPATH on macOS, ReOpenFile or the
/// final path on Windows), which leaves its access time alone where that is
/// allowed, else through that descriptor where it was opened for reading;
/// one that neither reads is a WriteOnlyFile. Reading never moves the
/// stream's own position. Its device is the stream itself,
/// left open when closed; the stream may still be emptied once its device
/// was taken. Throws EInOutError when it cannot be examined.
std::unique_ptr<OpenedOutput> OpenStandardStream(StandardStream stream);

/// Writes all of `bytes` to a standard stream straight through its
/// descriptor or handle, allocating nothing: for a report to be written
/// when memory ran out before any device could be made. Gives up at the
/// first failure, silently.
void WriteToStream(StandardStream stream, std::string_view bytes) noexcept;

/// Whether `failure` is that of a write to a pipe whose reader has gone
/// (EPIPE; ERROR_NO_DATA or ERROR_BROKEN_PIPE on Windows).
bool IsClosedPipe(const EInOutError& failure);

/// Opens the console, which the output name "con" names, as the table's
/// output; nullptr where the console is standard output itself (POSIX),
/// which then takes the table among the messages, in the order they are
/// made. Throws EInOutError when the console cannot be opened.
std::unique_ptr<OpenedOutput> OpenConsole();

/// A match of the search with what the read of its first bytes gave. A
/// score that cannot be read is one of the outcomes of a search, reported
/// and passed over, not a failure of the run: it comes back as a value, not
/// as an exception.
struct ScoreMatch {
  /// The bare name, as the search found it.
  std::string name;
  /// The bytes read from the file's start, as many as arrived, up to the
  /// size the folder was made to read. A caller that moves it away and back
  /// keeps one buffer for the whole search.
  std::vector<unsigned char> firstBytes;
  /// Why the file could not be read; firstBytes is then empty.
  std::optional<EInOutError> failure;
};

}  // namespace clefdex::platform
