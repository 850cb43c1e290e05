// The search of a folder for scores, one read at a time until the storage
// shows itself slow, then with the reads run ahead.

#include "app/score_folder.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/folder_tree.h"
#include "app/read_ahead.h"
#include "platform/folder.h"
#include "platform/native_name.h"

namespace clefdex {

namespace {

using platform::MatchRead;
using Clock = std::chrono::steady_clock;

// The storage shows itself slow in one of two ways. A share answers each
// request after a round trip: two steps of the search in a row (one step of
// the listing, or one read) that each take kSlowStep, far longer than a
// warm local folder ever takes, start the reads ahead at once. A cold disk
// answers in tens of microseconds: kSlowReadsToStart of kTimedReads reads
// in a row that each take kSlowRead or longer do. A warm local folder reads
// a file in a few microseconds, and a step held up once in a while by the
// system (a busy machine's scheduler may hold one for a millisecond) does
// not count: counted reads, not their total time, so that one such hold
// cannot tip a warm folder into starting threads.
constexpr std::chrono::microseconds kSlowStep{1000};
constexpr int kSlowStepsToStart = 2;
constexpr std::chrono::microseconds kSlowRead{25};
constexpr int kTimedReads = 8;
constexpr int kSlowReadsToStart = 6;

}  // namespace

StorageTiming::StorageTiming(WaitCount waitsSoFar)
    : waitsSoFar_(std::move(waitsSoFar)) {}

// Most steps of the listing hand out a name it already holds, so a quick
// one says nothing of the storage; a quick read does. Only a long step
// asks whether the thread waited.
bool StorageTiming::ShowsSlow(Step step, Clock::duration took) {
  const bool longEnough =
      took >= (step == Step::Read ? kSlowRead : kSlowStep);
  const bool waited = longEnough && WaitedSinceLastLook();
  if (took >= kSlowStep && waited) {
    ++slowStepsInARow_;
  } else if (step == Step::Read) {
    slowStepsInARow_ = 0;
  }
  if (step == Step::Read) {
    readsTimed_ += 1;
    if (waited) ++slowReads_;
    if (readsTimed_ == kTimedReads) {
      if (slowReads_ >= kSlowReadsToStart) return true;
      readsTimed_ = 0;
      slowReads_ = 0;
    }
  }
  return slowStepsInARow_ >= kSlowStepsToStart;
}

// A virtual machine's host, or another program, may take the processor
// from the thread for a stretch of reads, each as long as a cold disk's:
// the thread then never slept. A wait since the last look is taken for
// this step's: between two long steps there are few others. The first
// look has nothing to compare with, and where the system keeps no count
// the times alone tell.
bool StorageTiming::WaitedSinceLastLook() {
  const std::optional<std::uint64_t> waits = waitsSoFar_();
  const bool waited = !waits || !waitsSeen_ || *waits > *waitsSeen_;
  waitsSeen_ = waits;
  return waited;
}

namespace {

// A step of the listing that waits on the storage behind the reads in
// flight takes several times as long as the first one, made alone: the
// listing keeps matches enough for this many steps as long as the longest
// seen (see ListingShouldRunAhead).
constexpr double kStepsAhead = 8;

// What a read comes to for the caller: true, `match` filled, for a match
// to hand out; false for one passed over.
bool Keep(const MatchRead& read, platform::ScoreMatch& match) {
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

// A folder that is missing, is no folder or may not be read has no match;
// anything else that keeps it from being read (an I/O error, no
// descriptor or memory left) is a failure of the run.
ScoreFolder::ScoreFolder(const platform::NativeName& dir, std::size_t readSize,
                         ReadMode mode, SearchDepth depth)
    : listing_(std::make_shared<platform::FolderListing>(
          dir, depth == SearchDepth::Tree
                   ? platform::ListingScope::ScoresAndFolders
                   : platform::ListingScope::Scores)),
      readSize_(readSize),
      mode_(mode) {
  switch (listing_->Start()) {
    case platform::ListingStart::Listed:
      if (depth == SearchDepth::Tree) {
        tree_ = std::make_unique<FolderTree>(listing_);
      }
      break;
    case platform::ListingStart::NothingMatches:
    case platform::ListingStart::NoSuchFolder:
    case platform::ListingStart::Denied:
      listingDone_ = true;
      break;
    case platform::ListingStart::Failed:
      throw platform::ReadError(listing_->StartError());
  }
}

ScoreFolder::~ScoreFolder() = default;

bool ScoreFolder::NextMatch(platform::ScoreMatch& match,
                            const std::function<void()>& whileWaiting) {
  for (;;) {
    const std::optional<MatchRead> read =
        ahead_ ? TakeAhead(match, whileWaiting) : ReadHere(match, whileWaiting);
    if (!read) return false;
    if (Keep(*read, match)) return true;
  }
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

// Whether the storage has shown itself slow by the step that began at
// `start` and ends now; the next step begins now.
bool ScoreFolder::StepShowsSlow(Clock::time_point& start, Step step) {
  const auto now = Clock::now();
  const auto took = now - start;
  start = now;
  if (step == Step::Listing) NoteListingStep(took);
  return timing_.ShowsSlow(step, took);
}

// Once the storage shows itself slow, the reads move ahead, this match's
// first. The listing's first step, which reads the folder's first
// entries, is timed alone: how long the listing takes paces it once the
// reads run ahead (see ListingShouldRunAhead). After it, a step of the
// listing and the read are timed as one step, a reading of the clock less
// for each match: most steps of the listing hand out a name it holds.
std::optional<MatchRead> ScoreFolder::ReadHere(
    platform::ScoreMatch& match, const std::function<void()>& whileWaiting) {
  if (mode_ == ReadMode::OneAtATime) {
    if (!NextListed()) return std::nullopt;
    return ReadListed(match);
  }
  Clock::time_point stepStart = Clock::now();
  if (!NextListed()) return std::nullopt;
  bool slow = std::exchange(slowSeen_, false);
  if (!firstListingTimed_) {
    firstListingTimed_ = true;
    slow = StepShowsSlow(stepStart, Step::Listing) || slow;
  }
  if ((mode_ == ReadMode::Ahead || slow) && StartAhead()) {
    return TakeAhead(match, whileWaiting);
  }
  const MatchRead read = ReadListed(match);
  if (mode_ == ReadMode::AheadWhenSlow) {
    slowSeen_ = StepShowsSlow(stepStart, Step::Read);
  }
  return read;
}

MatchRead ScoreFolder::ReadListed(platform::ScoreMatch& match) {
  match.name = listed_.name;
  match.unlistedFolder =
      listed_.type == platform::ListedType::UnlistedFolder;
  match.firstBytes.resize(readSize_);
  return listing_->Read(listed_, match.firstBytes);
}

// With the match just listed as the window's first. Where no thread can be
// started, the search goes on one read at a time, as well as it can.
bool ScoreFolder::StartAhead() {
  ahead_ = std::make_unique<ReadAhead>(listing_, readSize_);
  aheadSince_ = Clock::now();
  if (ahead_->Add(listed_)) return true;
  ahead_.reset();
  mode_ = ReadMode::OneAtATime;
  return false;
}

// The listing runs ahead of the matches handed out as far as the window
// has room and the reads need it (see ListingShouldRunAhead).
void ScoreFolder::FillWindow() {
  while (ahead_->HasRoom() && ListingShouldRunAhead()) {
    Clock::time_point stepStart = Clock::now();
    try {
      if (!NextListed()) return;
    } catch (const EInOutError& failure) {
      listingFailure_ = failure;
      listingDone_ = true;
      return;
    }
    NoteListingStep(Clock::now() - stepStart);
    ahead_->Add(listed_);
  }
}

// Every worker has a match to read; beyond that, the listing keeps enough
// matches waiting for the workers that they go on reading, at the pace
// they have read so far, for kStepsAhead times the longest step of the
// listing seen: while the caller waits on a read of the folder itself (a
// cold disk's directory blocks), the workers do not run dry. A listing
// that answers slowly beside slow reads (a share that serves each request
// in turn) runs no further ahead than the reads need, so that it does not
// hold up the matches already read.
bool ScoreFolder::ListingShouldRunAhead() const {
  if (ahead_->Pending() < ReadAhead::kWorkers) return true;
  if (takenAhead_ == 0) return false;
  const auto elapsed = Clock::now() - aheadSince_;
  const double readPerStep =
      static_cast<double>(takenAhead_) * longestListingStep_.count() /
      static_cast<double>(std::max<Clock::rep>(1, elapsed.count()));
  return static_cast<double>(ahead_->Unclaimed()) < kStepsAhead * readPerStep;
}

void ScoreFolder::NoteListingStep(Clock::duration took) {
  longestListingStep_ = std::max(longestListingStep_, took);
}

std::optional<MatchRead> ScoreFolder::TakeAhead(
    platform::ScoreMatch& match, const std::function<void()>& whileWaiting) {
  FillWindow();
  if (!ahead_->HasPending()) {
    if (listingFailure_) throw *listingFailure_;
    return std::nullopt;
  }
  const ReadAhead::Done done = ahead_->Oldest(whileWaiting);
  match.name = done.match.name;
  match.unlistedFolder =
      done.match.type == platform::ListedType::UnlistedFolder;
  match.firstBytes.assign(done.bytes.begin(), done.bytes.end());
  const MatchRead read = done.read;
  ahead_->Pop();
  ++takenAhead_;
  return read;
}

}  // namespace clefdex
