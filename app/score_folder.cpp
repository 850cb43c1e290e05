// The search of a folder for scores: its matches read one at a time until
// the storage keeps the reads waiting, then ahead of the matches handed out.

#include "app/score_folder.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "app/folder_tree.h"
#include "app/read_ahead.h"
#include "platform/folder.h"
#include "platform/native_name.h"

namespace clefdex {

namespace {

using platform::MatchRead;
using Clock = std::chrono::steady_clock;

// A step of the listing that waits on the storage behind the reads in
// flight takes several times as long as one made alone: once workers read,
// the listing keeps matches enough for this many steps as long as the
// longest seen (see ListingShouldRunAhead).
constexpr double kStepsAhead = 8;

// What a read comes to for the caller: true, `match` filled, for a match
// to hand out; false for one passed over.
bool Keep(const MatchRead& read, ScoreMatch& match) {
  switch (read.result) {
    case MatchRead::Result::NotAFile:
      return false;
    case MatchRead::Result::Failed:
      if (platform::IsOutOfDescriptors(read.error)) {
        throw platform::ReadError(read.error);
      }
      match.firstBytes.clear();
      match.failure = platform::ReadError(read.error);
      return true;
    case MatchRead::Result::Read:
      match.firstBytes.resize(read.count);
      match.failure.reset();
      return true;
  }
  return false;
}

}  // namespace

// A folder that is missing or is no folder (by now: the command line found
// it) has no match; anything else that keeps it from being read (it may
// not be listed, an I/O error, no descriptor or memory left) is a failure
// of the run: an empty table must not pass for the folder's.
ScoreFolder::ScoreFolder(const platform::NativeName& dir, std::size_t readSize,
                         ReadMode mode, SearchDepth depth)
    : listing_(std::make_shared<platform::FolderListing>(
          dir, depth == SearchDepth::Tree
                   ? platform::ListingScope::ScoresAndFolders
                   : platform::ListingScope::Scores)),
      readSize_(readSize) {
  switch (listing_->Start()) {
    case platform::ListingStart::Listed:
      if (depth == SearchDepth::Tree) {
        tree_ = std::make_unique<FolderTree>(listing_);
      }
      break;
    case platform::ListingStart::NothingMatches:
    case platform::ListingStart::NoSuchFolder:
      listingDone_ = true;
      return;
    case platform::ListingStart::Denied:
    case platform::ListingStart::Failed:
      throw platform::ReadError(listing_->StartError());
  }
  if (mode == ReadMode::OneAtATime) return;
  mayReadAhead_ = true;
  if (mode == ReadMode::WorkersFromTheFirstMatch) return;
  waits_.emplace(mode == ReadMode::Ahead ? StorageWaits::Duration{}
                                         : kStorageWaitBudget);
}

ScoreFolder::~ScoreFolder() = default;

bool ScoreFolder::NextMatch(ScoreMatch& match,
                            const std::function<void()>& whileWaiting) {
  for (;;) {
    const std::optional<MatchRead> read =
        ReadsAhead() ? TakeAhead(match, whileWaiting) : ReadHere(match);
    if (!read) return false;
    if (Keep(*read, match)) return true;
  }
}

// Until the storage keeps the caller's reads waiting, the matches are read
// one at a time, and the reads ahead cost nothing; from then on the reads
// run ahead of the matches handed out, from the next match listed. Where
// the window cannot be had, the reads stay one at a time.
bool ScoreFolder::ReadsAhead() {
  if (ahead_) return true;
  if (!mayReadAhead_ || (waits_ && !waits_->Spent())) return false;
  mayReadAhead_ = false;
  try {
    ahead_ = std::make_unique<ReadAhead>(listing_, readSize_);
  } catch (const std::bad_alloc&) {
  }
  return ahead_ != nullptr;
}

// The next match listed that is opened at all: a FIFO, socket or device
// the listing shows as such gets no open and no message.
bool ScoreFolder::NextListed() {
  while (!listingDone_) {
    if (!(tree_ ? tree_->Next(listed_) : listing_->Next(listed_))) {
      listingDone_ = true;
    } else if (listed_.type != platform::ListedType::Special) {
      return true;
    }
  }
  return false;
}

std::optional<MatchRead> ScoreFolder::ReadHere(ScoreMatch& match) {
  if (!NextListed()) return std::nullopt;
  return ReadListed(match);
}

// A read refused for want of descriptors is made once more, as the reads
// ahead do once the window's other files are closed: none is open here.
// The read is timed where the rule for reading ahead asks.
MatchRead ScoreFolder::ReadListed(ScoreMatch& match) {
  match.name = listed_.name;
  match.unlistedFolder =
      listed_.type == platform::ListedType::UnlistedFolder;
  match.firstBytes.resize(readSize_);
  const bool timed = waits_ && !waits_->Spent() && waits_->TimesNext();
  const MatchRead read = listing_->Read(
      listed_, match.firstBytes,
      timed ? platform::ReadTiming::Timed : platform::ReadTiming::Untimed);
  if (timed) waits_->Count(read.storageWait);
  if (read.result != MatchRead::Result::Failed ||
      !platform::IsOutOfDescriptors(read.error)) {
    return read;
  }
  return listing_->Read(listed_, match.firstBytes);
}

// The listing runs ahead of the matches handed out as far as the window
// has room and the reads need it (see ListingShouldRunAhead). Once workers
// read, each step of the listing is timed. A match the window has no
// memory for is held, and added first the next time.
void ScoreFolder::FillWindow() {
  while (ahead_->HasRoom() && ListingShouldRunAhead()) {
    if (!heldListed_) {
      const bool timed = ahead_->Workers() > 0;
      // Where the reads wait for the storage, so do the listings of a
      // tree's subfolders: they run ahead from then on too.
      if (timed && tree_) tree_->ListAhead();
      const Clock::time_point stepStart =
          timed ? Clock::now() : Clock::time_point{};
      try {
        if (!NextListed()) return;
      } catch (const EInOutError& failure) {
        listingFailure_ = failure;
        listingDone_ = true;
        return;
      }
      if (timed) {
        longestListingStep_ =
            std::max(longestListingStep_, Clock::now() - stepStart);
      }
    }
    heldListed_ = !ahead_->Add(listed_);
    if (heldListed_) return;
  }
}

// The listing keeps kWorkers matches ahead of the one handed out, and once
// workers read, kWorkers that no reader has claimed yet, so that every
// worker may have one while the oldest keeps the caller waiting; beyond
// that, it keeps enough matches waiting for them that
// they go on reading, at the pace they have read so far, for kStepsAhead
// times the longest step of the listing seen: while the caller waits on a
// read of the folder itself (a cold disk's directory blocks), the workers
// do not run dry. A listing that answers slowly beside slow reads (a share
// that serves each request in turn) runs no further ahead than the reads
// need, so that it does not hold up the matches already read.
bool ScoreFolder::ListingShouldRunAhead() const {
  if (ahead_->Pending() < ReadAhead::kWorkers) return true;
  if (ahead_->Workers() > 0 && ahead_->Unclaimed() < ReadAhead::kWorkers) {
    return true;
  }
  if (takenAhead_ == 0 || longestListingStep_ == Clock::duration{}) {
    return false;
  }
  const auto elapsed = Clock::now() - aheadSince_;
  const double readPerStep =
      static_cast<double>(takenAhead_) * longestListingStep_.count() /
      static_cast<double>(std::max<Clock::rep>(1, elapsed.count()));
  return static_cast<double>(ahead_->Unclaimed()) < kStepsAhead * readPerStep;
}

std::optional<MatchRead> ScoreFolder::TakeAhead(
    ScoreMatch& match, const std::function<void()>& whileWaiting) {
  FillWindow();
  if (!ahead_->HasPending()) {
    if (heldListed_) {
      heldListed_ = false;
      return ReadListed(match);
    }
    if (listingFailure_) throw *listingFailure_;
    return std::nullopt;
  }
  const ReadAhead::Done done = ahead_->Oldest(whileWaiting);
  const MatchRead read = done.read;
  match.unlistedFolder =
      done.match.type == platform::ListedType::UnlistedFolder;
  ahead_->PopInto(match.name, match.firstBytes);
  if (takenAhead_++ == 0) aheadSince_ = Clock::now();
  return read;
}

}  // namespace clefdex
