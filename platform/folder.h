#pragma once

// A folder's listing of score files ("*.mus") and the one careful read of a
// match: what the system lists and what opening and reading a file gives.
// Which matches are read, when, by which thread and what a failure means
// for the run is decided above this layer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <optional>
#include <vector>

#include "platform/io_error.h"
#include "platform/native_name.h"

namespace clefdex::platform {

/// Whether `path` names an existing directory: the very folder that a
/// ScoreFolder of `path` searches (on Windows resolved as the system
/// resolves the name, trailing blanks and dots dropped). Never fails
/// loudly: a path that cannot be examined is no directory.
bool IsDirectory(const NativeName& path);

/// Whether `path` names anything at all, a link that leads nowhere too.
/// A path that cannot be examined for any reason but its absence counts as
/// one that exists.
bool PathExists(const NativeName& path);

/// What the listing tells of an entry before anything is opened.
enum class ListedType {
  File,       ///< a regular file
  Directory,  ///< a folder
  Special,    ///< a FIFO, socket or device
  Unknown,    ///< a link, or a file system that does not say
  /// A folder of a tree whose listing failed with `listingError`: never
  /// opened, its read is that failure.
  UnlistedFolder,
};

/// Which entries a listing hands out.
enum class ListingScope {
  Scores,            ///< the matches of "*.mus" alone
  ScoresAndFolders,  ///< the matches, and beside them every folder to enter
};

/// One match of the listing.
struct ListedMatch {
  /// The bare name in the system's code page, as messages and the table
  /// show it.
  std::string name;
  /// The exact name, as the system takes it (see NativeName): on POSIX the
  /// same bytes as `name`, on Windows its UTF-16 units.
  std::string units;
  ListedType type = ListedType::Unknown;
  /// Whether the file's data is kept elsewhere, not all on the local disk
  /// (a sync client's file kept online only): reading its first bytes has
  /// the system fetch it first, perhaps whole, which may take long. Never
  /// set where the system has no such files.
  bool keptElsewhere = false;
  /// Whether the name matches "*.mus": a score to read. A listing of
  /// ScoresAndFolders also hands out folders that are no match.
  bool isScore = true;
  /// Whether the entry is a folder that may be entered: a folder itself,
  /// never a symbolic link or junction to one (ScoresAndFolders only).
  bool isFolder = false;
  /// The system's error number of an UnlistedFolder.
  int listingError = 0;
};

/// Which folder a listing lists, however it was reached: the volume (or
/// device) and the file's number on it.
struct FolderIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FolderIdentity&,
                         const FolderIdentity&) = default;
};

/// What the read of one match came to.
struct MatchRead {
  enum class Result {
    Read,      ///< `count` bytes from the file's start
    NotAFile,  ///< opened (or looked at) and found to be no regular file
               ///< nor folder: closed unread
    Failed,    ///< the system's error number `error`
  };
  Result result = Result::Failed;
  std::size_t count = 0;
  int error = 0;
  /// Of a read timed (ReadTiming::Timed): how long its open and read kept
  /// the caller waiting beyond what the system's own calls cost, which a
  /// call beside them that waits on no storage tells where it is not next
  /// to nothing (under Wine, every call is a round trip to its server).
  std::chrono::nanoseconds storageWait{};
};

/// Whether a read is timed, for what its storage kept it waiting.
enum class ReadTiming { Untimed, Timed };

/// How the start of a listing went.
enum class ListingStart {
  Listed,          ///< matches follow
  NothingMatches,  ///< the folder exists and has no match
  NoSuchFolder,    ///< missing, no folder, or on a drive or share not there
  Denied,          ///< the folder may not be listed, with the system's
                   ///< error number
  Failed,          ///< any other failure, with the system's error number
};

/// The listing of one folder's matches, in the order the system gives them.
class FolderListing {
 public:
  /// Starts the listing of `dir`, exactly as given; Start() tells how it
  /// went. Throws only std::bad_alloc.
  explicit FolderListing(const NativeName& dir,
                         ListingScope scope = ListingScope::Scores);
  /// Starts the listing of the folder `folder`, an entry that the listing
  /// `top`, or a listing of a folder below it, handed out: opened through
  /// `top` without following a link or junction in its place (one found
  /// there since is NoSuchFolder). Its entries are named from `top`
  /// (`folder`'s name, the system's separator, the entry's name), so that
  /// `top` reads them. Lists ScoresAndFolders. Throws only std::bad_alloc.
  FolderListing(const FolderListing& top, const ListedMatch& folder);
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  ListingStart Start() const { return start_; }
  /// The system's error number when Start() is Denied or Failed.
  int StartError() const { return startError_; }

  /// Fills `match` with the next match, its storage reused; false when
  /// there is none left. Throws EInOutError when the listing fails on the
  /// way: it would otherwise end early and look complete.
  bool Next(ListedMatch& match);
  /// As Next, but a failure on the way comes back as the system's error
  /// number in `error` (0 at the end) with false, not thrown.
  bool NextOrError(ListedMatch& match, int& error);

  /// The folder listed, where its start was Listed and the system told it;
  /// known for a listing of ScoresAndFolders alone.
  std::optional<FolderIdentity> Identity() const { return identity_; }

  /// Opens `match` read-only, without waiting and never as a controlling
  /// terminal, tells from what was opened whether it is a regular file,
  /// reads from its start until `buffer` is full or a read gives no byte
  /// (however few each read brings, whatever size the file claims), and
  /// closes it. A FIFO or device is never read, and a match the listing
  /// could not type is looked at before it is opened. A match named from
  /// this listing by a listing of a folder below it is read here as well;
  /// an UnlistedFolder is never opened. Safe to call from
  /// several threads at once; allocates nothing.
  MatchRead Read(const ListedMatch& match, std::span<unsigned char> buffer,
                 ReadTiming timing = ReadTiming::Untimed) const noexcept;

 private:
  struct Folder;
  std::unique_ptr<Folder> folder_;
  ListingStart start_ = ListingStart::Failed;
  int startError_ = 0;
  std::optional<FolderIdentity> identity_;
};

/// The failure that a read or a listing that failed with the system's
/// error number `error` reports.
EInOutError ReadError(int error);

/// How many files the process may hold open at once (its soft limit of
/// descriptors), or SIZE_MAX where the system sets no such limit.
std::size_t OpenFileLimit() noexcept;

/// Whether `error` says that the process (or the system) has no file
/// descriptor or handle left to open a file with.
bool IsOutOfDescriptors(int error);

}  // namespace clefdex::platform
