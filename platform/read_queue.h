#pragma once

// The POSIX search's reads of many matches at once (posix.cpp), behind one
// small interface so that each system's way of doing it can stand in its
// own file: posix_read_queue.cpp where io_uring is built in, and
// posix_no_read_queue.cpp, which offers none, everywhere else.

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace clefdex::platform {

/// How a match is opened: read-only, without waiting (a FIFO put in a
/// score's place must not stop the run) and never as the controlling
/// terminal.
inline constexpr int kScoreOpenFlags =
    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

/// How a match that the listing reported as a regular file (DT_REG) is
/// opened, so that its type needs no fstat of its own. Between the listing
/// and the open, a user without privilege can put only a FIFO, a socket or
/// a symbolic link in its place (a device node needs mknod's privilege): a
/// socket fails the open (ENXIO), a FIFO fails the read that asks for an
/// offset (ESPIPE, see `ReadFailure`), and a symbolic link fails the open
/// with ELOOP. That rare match is opened again with `kScoreOpenFlags` and
/// told apart by `IsRegularMatch`, as a match the listing reported as a
/// link or did not type is: those may lead anywhere, a device too.
inline constexpr int kListedFileOpenFlags = kScoreOpenFlags | O_NOFOLLOW;

/// Where the system has the flag, a match is opened without its access
/// time being touched (O_NOATIME): reading a score's first bytes for a
/// table of contents is not a use of the score, and the inode of every
/// score listed is then not written back for it. The kernel allows the
/// flag only on the file owner's own files and to a process with
/// CAP_FOWNER.
#if defined(O_NOATIME)
inline constexpr int kNoAccessTimeFlag = O_NOATIME;
#else
inline constexpr int kNoAccessTimeFlag = 0;
#endif

/// How one search opens its matches: with kNoAccessTimeFlag until an open
/// is refused for it (EPERM, a file of someone else's), and from then on as
/// usual. An open refused so is tried again without the flag.
class OpenMode {
 public:
  int Flags(int base) const { return base | noAccessTime_; }

  /// Whether an open made with `flagsUsed` that failed with `error` is to
  /// be tried again: it asked for the flag, and the flag is given up.
  bool RetryWithoutFlag(int flagsUsed, int error) {
    if (error != EPERM || (flagsUsed & kNoAccessTimeFlag) == 0) return false;
    noAccessTime_ = 0;
    return true;
  }

 private:
  int noAccessTime_ = kNoAccessTimeFlag;
};

/// What opening and reading one match came to.
struct FileRead {
  enum class Result {
    Read,      ///< `count` bytes from its start
    NotAFile,  ///< opened, found to be no regular file, and closed unread
    Failed,    ///< a call failed with the errno `error`
  };
  Result result = Result::Failed;
  std::size_t count = 0;
  int error = 0;
};

/// Matches of one open directory, each opened, read from its start and
/// closed, several of them at once, and handed back in the order they were
/// added. Nothing is done in a thread of the process's own.
class ReadQueue {
 public:
  virtual ~ReadQueue() = default;

  /// Whether another match may be added now.
  virtual bool HasRoom() const = 0;

  /// Whether a match that was added has not been taken back yet.
  virtual bool HasPending() const = 0;

  /// Starts the reading of `name`, relative to the directory;
  /// `listedAsFile` when the listing reported it as a regular file (see
  /// `kListedFileOpenFlags`).
  virtual void Add(const char* name, bool listedAsFile) = 0;

  /// Waits for the oldest match that was added and not yet taken back and
  /// hands it out: its name into `name`, its bytes into `bytes` (valid
  /// until the next Add), and what reading it came to. Returns false, errno
  /// set, when the queue itself fails.
  virtual bool TakeOldest(std::string& name,
                          std::span<const unsigned char>& bytes,
                          FileRead& read) = 0;
};

/// A queue of at most `depth` matches of the directory `dirFd`, reading
/// their first `readSize` bytes, and fewer where the descriptor limit has
/// no room for that many files open at once; nullptr where the system
/// offers no such queue (an old kernel, io_uring turned off, a filter that
/// refuses it) or there is too little room: the caller then reads one
/// match at a time.
std::unique_ptr<ReadQueue> MakeReadQueue(int dirFd, std::size_t readSize,
                                         std::size_t depth);

/// Whether the opened match `fd` is a regular file, to be read; otherwise
/// `read` says what to make of it: a directory fails as reading it would
/// (EISDIR), anything else is NotAFile. Decided from the descriptor, never
/// from the listing: by the time it is opened, the name may lead elsewhere.
bool IsRegularMatch(int fd, FileRead& read);

/// What an open of a match that failed with the errno `error` comes to. A
/// socket cannot be opened (ENXIO), nor can a device without its driver:
/// no regular file, passed over as NotAFile.
FileRead OpenFailure(int error);

/// What a read of an opened match that failed with the errno `error` comes
/// to. A read at an offset of a FIFO, socket or terminal fails with ESPIPE
/// before it takes a byte: no regular file, passed over as NotAFile. A
/// directory (EISDIR) fails as any other read does.
FileRead ReadFailure(int error);

/// One match of the directory `dirFd` opened as `mode` says, read from its
/// start into `buffer` and closed, as the queue does it, one at a time.
FileRead ReadMatch(int dirFd, const char* name, bool listedAsFile,
                   std::span<unsigned char> buffer, OpenMode& mode);

/// Reads from the start of the open regular file `fd` until `buffer` is
/// full or the file ends (a read gives 0 bytes), however few bytes each
/// read brings. Returns false, errno set, when a read fails.
bool ReadStartOf(int fd, std::span<unsigned char> buffer, std::size_t& count);

}  // namespace clefdex::platform
