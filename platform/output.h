#pragma once

// The places the run writes to: standard output and standard error, and
// the table's output, each examined through what was opened, then opened
// for writing as the run decided.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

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

/// The two standard streams that the process writes to.
enum class StandardStream { Output, Error };

/// The most bytes that an output's examination reads from its start.
inline constexpr std::size_t kOutputStartSize = 1024;

/// What one file, or whatever a name led to, was found to be.
struct FileFacts {
  enum class Kind {
    /// Nothing is there by that name yet: the write open makes it.
    Missing,
    /// A regular (disk) file that could be read.
    File,
    /// A regular file that refused to be read.
    WriteOnlyFile,
    /// A FIFO, pipe, terminal, console or other device.
    Stream,
  };

  Kind kind = Kind::Missing;
  /// Its size in bytes (File and WriteOnlyFile).
  std::uint64_t size = 0;
  /// What one read from the start of a File brought: the first
  /// `startCount` bytes, which may be fewer than the file holds (a share's
  /// server, a program saving the file at that moment). A file whose size
  /// is 0 and that read as empty was read once more past the size the
  /// system keeps for it, where the file system allows that.
  std::array<unsigned char, kOutputStartSize> start{};
  std::size_t startCount = 0;
  /// Whether a file that is there goes by a name that the folder's listing
  /// matches as a score's ("*.mus" as the search of this system matches
  /// it): the name it was found by, or one the system knows it by (the file
  /// a link leads to, Windows's short name). Told of a file examined by its
  /// name, and of the file of a named stream.
  bool hasScoreName = false;
  /// Why its size or its start could not be had, or, for the file of a
  /// named stream, why it could not be opened.
  std::optional<EInOutError> failure{};
};

/// What an output was found to be, told by the descriptor or handle that
/// examined it, never by a look at the name taken before: by then the name
/// may lead somewhere else.
struct OutputFacts {
  FileFacts opened;
  /// Whether the name ends in a separator, as a folder's does, and names
  /// no folder: it is then not examined any further.
  bool folderFormOfNoFolder = false;
  /// Whether what is written there goes where standard output writes:
  /// standard output's own file (told of a File or WriteOnlyFile), or the
  /// console where the system has none of its own (POSIX).
  bool sharesStandardOutput = false;
  /// Whether what is written goes after the bytes the file holds rather
  /// than over them from its start: a standard stream opened for appending
  /// (">>"), or one whose position is past the start (another program wrote
  /// to it first). A file examined by its name writes from its start.
  bool writesAtEnd = false;
  /// Whether a file examined by its name keeps out of sight or is the
  /// system's own (Windows's hidden and system attributes, as desktop.ini
  /// has them); never where the system has no such marks.
  bool hiddenOrSystem = false;
  /// Where this is a named stream of a file (on Windows "Song.mus:toc"):
  /// that file's own, unnamed stream, since writing any stream of a file
  /// changes the file, its times included. None for a file's own stream, for
  /// a stream whose file does not exist yet, and where the system has no
  /// streams.
  std::optional<FileFacts> fileOfStream{};
};

/// Where an output is: a name, a standard stream as the process was handed
/// it, or the console (on Windows the console's screen, even where standard
/// output is redirected; on POSIX standard output itself).
struct OutputPlace {
  enum class Kind { Name, StandardOutput, StandardError, Console };
  Kind kind = Kind::Name;
  NativeName name{};
};

/// A descriptor or handle that an examined output holds: its own, closed
/// when it goes, or a standard stream's, which is only used.
class HeldHandle {
 public:
  HeldHandle() = default;
  HeldHandle(std::intptr_t value, bool owned) : value_(value), owned_(owned) {}
  HeldHandle(HeldHandle&& other) noexcept
      : value_(other.Release()), owned_(other.owned_) {}
  HeldHandle& operator=(HeldHandle&& other) noexcept {
    if (this != &other) {
      Close();
      owned_ = other.owned_;
      value_ = other.Release();
    }
    return *this;
  }
  ~HeldHandle() { Close(); }

  std::intptr_t Get() const { return value_; }
  bool Owned() const { return owned_; }
  std::intptr_t Release() {
    const std::intptr_t value = value_;
    value_ = DeviceFacts::kNoHandle;
    return value;
  }

 private:
  void Close() noexcept;

  std::intptr_t value_ = DeviceFacts::kNoHandle;
  bool owned_ = false;
};

/// An output as examined: its facts, and what the platform holds to carry
/// out what was decided. Nothing it holds is open for writing, but a FIFO or
/// device, which is opened for writing alone (as a shell's redirection
/// would: a FIFO's writer would lose its bytes to a read, and a device may
/// act on being opened for reading).
struct ExaminedOutput {
  OutputFacts facts;

  /// What only the platform reads.
  struct Held {
    OutputPlace::Kind place = OutputPlace::Kind::Name;
    NativeName name{};
    /// The descriptor or handle that examined it.
    HeldHandle handle{};
    /// What the system knows the file by (device and inode), to find that
    /// very file again when it is opened by its name to be written.
    std::array<std::uint64_t, 2> identity{};
  } held;
};

/// Examines the output at `place` with opens that write and empty nothing:
/// a regular file is opened for reading (its access time left alone where
/// the system allows it) and its start read; one that refuses to be read is
/// looked at without being opened for its bytes; a name with nothing behind
/// it is left as it is. A FIFO or device is opened for writing alone.
/// Throws EInOutError where it cannot be examined.
ExaminedOutput ExamineOutput(const OutputPlace& place);

/// Carries out the decision to write to `examined`: opens for writing the
/// very file that was examined (through its handle, or by its name where
/// that still leads to the same file, unchanged in size where it could not
/// be read; else access denied), makes a Missing one as new (a name made
/// meanwhile is taken only as an empty regular file), or hands over the
/// device or standard stream examined, whose device leaves the stream open
/// when closed. A name that ends in a separator and names no folder fails
/// as a missing folder does. Throws EInOutError.
std::unique_ptr<Device> OpenForWriting(ExaminedOutput&& examined);

/// Empties, from its start, the file that the device `device` (made by
/// OpenForWriting) writes to. Throws EInOutError.
void Empty(const DeviceFacts& device);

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

}  // namespace clefdex::platform
