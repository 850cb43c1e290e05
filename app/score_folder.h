#pragma once

// The search of a folder for scores: its matches in the listing's order,
// each with the read of its first bytes, read one at a time or, once the
// storage shows itself slow, ahead by a pool of workers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/folder.h"
#include "platform/io_error.h"
#include "platform/native_name.h"
#include "platform/thread.h"

namespace clefdex {

class FolderTree;
class ReadAhead;

/// How deep a search goes.
enum class SearchDepth {
  Folder,  ///< the folder itself
  Tree,    ///< the folder and every folder below it (see FolderTree)
};

/// How a search reads its matches.
enum class ReadMode {
  /// One at a time, by the caller's thread, until the storage shows itself
  /// slow (a cold disk, a network share), then ahead: a warm local folder
  /// never starts a thread.
  AheadWhenSlow,
  OneAtATime,
  /// Ahead from the first match.
  Ahead,
};

/// How the storage has shown itself, step by step of a search: whether it
/// is slow enough for the reads to run ahead. A share shows itself by steps
/// that each wait a round trip, a cold disk by reads that each wait for the
/// device; a warm local folder never does, however busy the machine: a
/// step that took long while the thread never waited says nothing of the
/// storage.
class StorageTiming {
 public:
  /// One step of the listing, or one read of a match.
  enum class Step { Listing, Read };

  /// How many times the thread has waited so far (platform::WaitsSoFar),
  /// or nullopt where that is not known.
  using WaitCount = std::function<std::optional<std::uint64_t>()>;

  explicit StorageTiming(WaitCount waitsSoFar = platform::WaitsSoFar);

  /// Notes a step that took `took`; true once the storage has shown itself
  /// slow.
  bool ShowsSlow(Step step, std::chrono::steady_clock::duration took);

 private:
  bool WaitedSinceLastLook();

  WaitCount waitsSoFar_;
  std::optional<std::uint64_t> waitsSeen_;
  int slowStepsInARow_ = 0;
  int readsTimed_ = 0;
  int slowReads_ = 0;
};

/// A folder searched for score files ("*.mus"), in the order the system
/// lists them, each match handed out with the read of its first bytes.
/// Only a regular file is read: a FIFO, socket or device, listed so or
/// found so when opened, is passed over. However the reads are made, the
/// matches, their bytes and their failures come out exactly as one file at
/// a time gives them.
class ScoreFolder {
 public:
  /// Starts the search of `dir`, exactly as given; each match's first
  /// `readSize` bytes are read. A folder that is missing, is no folder or
  /// denies access simply yields no match; any other failure to start the
  /// search throws EInOutError. A search of the Tree hands out the matches
  /// of every folder below as well, named from `dir`, and each subfolder
  /// that could not be listed as a match with `unlistedFolder` set.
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
  bool NextMatch(platform::ScoreMatch& match,
                 const std::function<void()>& whileWaiting = {});

 private:
  std::optional<platform::MatchRead> ReadHere(
      platform::ScoreMatch& match, const std::function<void()>& whileWaiting);
  platform::MatchRead ReadListed(platform::ScoreMatch& match);
  std::optional<platform::MatchRead> TakeAhead(
      platform::ScoreMatch& match, const std::function<void()>& whileWaiting);
  using Step = StorageTiming::Step;
  bool StepShowsSlow(std::chrono::steady_clock::time_point& start, Step step);
  bool StartAhead();
  void FillWindow();
  bool ListingShouldRunAhead() const;
  void NoteListingStep(std::chrono::steady_clock::duration took);
  bool NextListed();

  std::shared_ptr<platform::FolderListing> listing_;
  // The walk below the folder, for a search of the Tree.
  std::unique_ptr<FolderTree> tree_;
  std::size_t readSize_;
  ReadMode mode_;
  std::unique_ptr<ReadAhead> ahead_;
  // The match just listed, its storage reused from match to match.
  platform::ListedMatch listed_;
  bool listingDone_ = false;
  // The listing's failure met while the window was filled ahead of the
  // matches handed out: it ends the run once those before it are out.
  std::optional<EInOutError> listingFailure_;
  StorageTiming timing_;
  bool firstListingTimed_ = false;
  bool slowSeen_ = false;
  // How the reads ahead have gone, and the longest step of the listing so
  // far: how far the listing runs ahead (see ListingShouldRunAhead).
  std::chrono::steady_clock::time_point aheadSince_;
  std::uint64_t takenAhead_ = 0;
  std::chrono::steady_clock::duration longestListingStep_{};
};

}  // namespace clefdex
