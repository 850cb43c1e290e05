#pragma once

// The services of the operating system that the tool uses, in one place.
// Each platform has its own implementation file (posix.cpp, win32.cpp),
// chosen by the build; nothing outside platform/ knows which one it got.

#include <bitset>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/io_error.h"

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

/// The bytes that begin a character of two bytes in the system's code page,
/// where a template is walked by character so that a trail byte is never
/// read as "^": none where every character is one byte, and none in UTF-8,
/// whose longer characters hold no ASCII byte.
using LeadBytes = std::bitset<256>;
LeadBytes SystemLeadBytes();

/// Tells the platform how many columns of standard error's current line the
/// status line covers now, 0 once it is erased. Where the user can interrupt
/// the process in a way that the system lets a program clean up after (on
/// the Windows console: Ctrl-C, Ctrl-Break, closing the window), the
/// platform then blanks those columns and lets the process end as the
/// system ends it; what was written stays written. Cheap, and safe to call
/// while an interrupt is handled on another thread.
void SetStatusLineColumns(std::size_t columns);

/// Whether `path`, exactly as given, names an existing directory. Never
/// fails loudly: a path that cannot be examined is no directory.
bool IsDirectory(const std::string& path);

/// How a terminal reads the bytes it is sent.
enum class Charset {
  EightBit,  ///< each byte is a character of an 8-bit set
  Utf8,      ///< the bytes are UTF-8
  /// Write takes UTF-8 and the terminal shows its characters, whatever the
  /// system's code page; text in that code page is decoded by the device.
  Unicode,
};

/// An open place that text goes to: a file, a pipe, a device, a terminal.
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

  /// For a terminal, how it reads the bytes it is sent.
  virtual Charset TerminalCharset() const { return Charset::EightBit; }

  /// For a Unicode terminal: appends `text`, in the system's code page, to
  /// `utf8`, decoded into UTF-8.
  virtual void AppendSystemTextAsUtf8(std::string_view text,
                                      std::string& utf8) const {
    utf8.append(text);
  }

  /// Whether this device and `other` are both terminals and one and the
  /// same: what either writes shows on the same screen.
  virtual bool SharesScreenWith(const Device& other) const = 0;
};

/// The process's standard output. Closing it leaves the descriptor or handle
/// open for whatever the process writes after; where the system can tell,
/// closing one that was written to reports an error that shows only when
/// its file is closed (a network or quota failure).
std::unique_ptr<Device> StandardOutput();

/// The process's standard error. Closing it leaves the descriptor or handle
/// open. Making it costs a system call or two: only a run that has reason
/// to write there asks for it.
std::unique_ptr<Device> StandardError();

/// Whether the output name "con" reaches the standard output itself rather
/// than a console device of its own.
bool ConsoleIsStandardOutput();

/// Tells from an existing output's first bytes whether it must be kept as
/// it is rather than emptied.
using KeepTest = bool (*)(std::span<const unsigned char> firstBytes);

/// Opens the output file `name` for the run, with one open. A disk file, or
/// a name that does not exist yet (created with the usual permissions), is
/// opened for reading and writing: its first bytes are read into
/// `firstBytes`, and if `mustKeep` holds for them the file is left unchanged
/// and EInOutError (access denied) is thrown; otherwise it is emptied. A
/// FIFO, a terminal or another device is opened for writing only, as a
/// shell's redirection would, and never read; so is a file that may be
/// written but not read. Returns nullptr, with nothing opened or emptied,
/// when `name` is the very file that standard output writes to: the table
/// then goes through standard output. Throws EInOutError.
std::unique_ptr<Device> OpenOutput(const std::string& name,
                                   std::span<unsigned char> firstBytes,
                                   KeepTest mustKeep);

/// What a read of the start of a file gave: how many bytes arrived, or the
/// failure that kept the file from being read. A score that cannot be read
/// is one of the outcomes of a search, reported and passed over, not a
/// failure of the run: it comes back as a value, not as an exception.
struct ReadOutcome {
  std::size_t count = 0;
  std::optional<EInOutError> failure;
};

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
  /// this directory into `buffer`. Never waits for data that is not there
  /// yet.
  ReadOutcome ReadPrefix(const std::string& name,
                         std::span<unsigned char> buffer) const;

 private:
  struct Search;
  std::string dir_;
  std::unique_ptr<Search> search_;
};

}  // namespace clefdex::platform
