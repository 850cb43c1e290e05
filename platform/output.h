#pragma once

// The places the run writes to: standard output and standard error, and
// the table's output, opened once and examined through what was opened.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/device.h"
#include "platform/io_error.h"
#include "platform/native_name.h"

namespace clefdex::platform {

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

  /// Whether the file was there before this open and the system keeps it
  /// out of sight or as its own (Windows's hidden and system attributes,
  /// as desktop.ini has them); never where the system has no such marks.
  virtual bool IsHiddenOrSystemFile() const { return false; }

  /// Whether this open made the file: its name led to nothing before. False
  /// where the open cannot tell, and for a FIFO or device.
  virtual bool MadeByThisOpen() const { return false; }

  /// Whether the file goes by a name that the folder's listing matches as a
  /// score's ("*.mus" as the search of this system matches it): the name
  /// it was opened by, or one the system knows it by (the file a link leads
  /// to, Windows's short name). A name the system cannot tell counts only
  /// as it was given.
  virtual bool HasScoreName() const { return false; }

  /// Removes the file that this open made (MadeByThisOpen), where its name
  /// still leads to it, and closes it; this object is spent. Throws
  /// EInOutError.
  virtual void RemoveMade() {}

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

/// A standard stream written straight through its descriptor or handle, and
/// made without allocating, on the stack: the failure report's way out
/// where no other device could be made, as when memory ran out first. Its
/// facts are the stream's own (a terminal, its charset). A write that the
/// stream refuses is not waited for. Closing it does nothing.
class DirectStream final : public Device {
 public:
  explicit DirectStream(StandardStream stream) noexcept;
  std::size_t Write(const char* data, std::size_t size) override;
  void Close() override {}
};

/// Whether the failure code `code` (EInOutError::Code) is that of a write
/// to a pipe whose reader has gone (EPIPE; ERROR_NO_DATA or
/// ERROR_BROKEN_PIPE on Windows).
bool IsClosedPipe(int code);

/// Whether the console, which the output name "con" names, is the
/// process's standard output itself (POSIX, which has no console of its
/// own) rather than a device of its own (Windows).
bool ConsoleIsStandardOutput();

/// Opens the console as an output: on Windows the console's screen, even
/// where standard output is redirected; on POSIX standard output. Throws
/// EInOutError when it cannot be opened.
std::unique_ptr<OpenedOutput> OpenConsole();

}  // namespace clefdex::platform
