#pragma once

// The search of a folder for scores: its matches in the listing's order,
// each with the read of its first bytes, read by the caller or, where the
// storage keeps the reads waiting, ahead by a pool of workers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage_waits.h"
#include "platform/folder.h"
#include "platform/io_error.h"
#include "platform/native_name.h"

namespace clefdex {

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
  /// Whether the match is a folder of a whole tree that could not be
  /// listed, `failure` saying why, rather than a score.
  bool unlistedFolder = false;
};

class FolderTree;
class ReadAhead;

/// How deep a search goes.
enum class SearchDepth {
  Folder,  ///< the folder itself
  Tree,    ///< the folder and every folder below it (see FolderTree)
};

/// How a search reads its matches.
enum class ReadMode {
  /// Ahead, with workers woken once the storage has kept the caller's
  /// reads waiting kStorageWaitBudget in all (StorageWaits): a warm local
  /// folder never starts a thread, nor does a folder too small to wait
  /// that long; slow storage (a cold disk, a network share) soon does, and
  /// a folder that turns slow part way does from then on.
  AheadWhenSlow,
  OneAtATime,
  /// Ahead, with workers woken at the first read the storage keeps
  /// waiting: the pool forced on, with no budget.
  Ahead,
  /// Ahead, with workers woken from the first match, whatever the
  /// storage: for the tests of the workers themselves.
  WorkersFromTheFirstMatch,
};

/// How long the storage may keep the caller's reads waiting, in all, before
/// workers are woken: a warm folder's reads wait next to nothing, a folder
/// of a few scores on a share some milliseconds, slow storage soon more.
inline constexpr std::chrono::milliseconds kStorageWaitBudget{5};

/// A folder searched for score files ("*.mus"), in the order the system
/// lists them, each match handed out with the read of its first bytes.
/// Only a regular file is read: a FIFO, socket or device, listed so or
/// found so when opened, is passed over. However the reads are made, the
/// matches, their bytes and their failures come out exactly as one file at
/// a time gives them.
class ScoreFolder {
 public:
  /// Starts the search of `dir`, exactly as given; each match's first
  /// `readSize` bytes are read. A folder that is missing or is no folder
  /// simply yields no match; any other failure to start the search (a
  /// folder that may not be listed too) throws EInOutError. A search of the
  /// Tree hands out the matches of every folder below as well, named from
  /// `dir`, and each subfolder that could not be listed as a match with
  /// `unlistedFolder` set.
  ScoreFolder(const platform::NativeName& dir, std::size_t readSize,
              ReadMode mode = ReadMode::AheadWhenSlow,
              SearchDepth depth = SearchDepth::Folder);
  ~ScoreFolder();
  ScoreFolder(const ScoreFolder&) = delete;
  ScoreFolder& operator=(const ScoreFolder&) = delete;

  /// Fills `match` with the next match and its read, or returns false when
  /// there is none left; the storage in `match` is reused. While a read
  /// ahead keeps the caller waiting, `whileWaiting` is called every tenth
  /// of a second. Throws EInOutError where the run cannot go on: the
  /// listing fails on the way (it would otherwise end early and look
  /// complete), or a file cannot be opened because the process has no
  /// descriptor left, as every later one would fail the same way.
  bool NextMatch(ScoreMatch& match,
                 const std::function<void()>& whileWaiting = {});

 private:
  bool ReadsAhead();
  std::optional<platform::MatchRead> ReadHere(ScoreMatch& match);
  platform::MatchRead ReadListed(ScoreMatch& match);
  std::optional<platform::MatchRead> TakeAhead(
      ScoreMatch& match, const std::function<void()>& whileWaiting);
  void FillWindow();
  bool ListingShouldRunAhead() const;
  bool NextListed();

  std::shared_ptr<platform::FolderListing> listing_;
  // The walk below the folder, for a search of the Tree.
  std::unique_ptr<FolderTree> tree_;
  std::size_t readSize_;
  // Whether the reads may yet run ahead, and the rule they wait for; the
  // window, once they do.
  bool mayReadAhead_ = false;
  std::optional<StorageWaits> waits_;
  std::unique_ptr<ReadAhead> ahead_;
  // The match just listed, its storage reused from match to match.
  platform::ListedMatch listed_;
  bool listingDone_ = false;
  // Whether the match just listed waits to be added to the window, which
  // had no memory for it.
  bool heldListed_ = false;
  // The listing's failure met while the window was filled ahead of the
  // matches handed out: it ends the run once those before it are out.
  std::optional<EInOutError> listingFailure_;
  // How the reads ahead have gone since the first match taken, and the
  // longest step of the listing seen while workers read: how far the
  // listing runs ahead (see ListingShouldRunAhead).
  std::chrono::steady_clock::time_point aheadSince_;
  std::uint64_t takenAhead_ = 0;
  std::chrono::steady_clock::duration longestListingStep_{};
};

}  // namespace clefdex
