// The pool of worker threads that reads a folder's matches ahead of the
// one being written, with the caller's thread, and the window of their
// results.

#include "app/read_ahead.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder.h"
#include "platform/thread.h"

namespace clefdex {

namespace {

using platform::MatchRead;

constexpr std::chrono::milliseconds kWaitingTick{100};

// What a worker's stack must leave the run of its address space: the
// caller's own allocations while workers read (a folder's listing buffer
// of the tree, the table's blocks). Under a limit on it, workers that
// would leave less are not started, and the caller reads their share.
constexpr std::size_t kRoomForTheRun = 2 * 1024 * 1024;

bool IsOutOfDescriptors(const MatchRead& read) {
  return read.result == MatchRead::Result::Failed &&
         platform::IsOutOfDescriptors(read.error);
}

}  // namespace

// Shared by the caller and every worker, and freed by whichever of them
// lets go of it last: a worker whose read is still in flight when the
// caller leaves keeps the listing it reads from.
struct ReadAhead::Window {
  struct Slot {
    platform::ListedMatch match;
    std::vector<unsigned char> bytes;
    MatchRead read;
    bool done = false;
  };

  std::shared_ptr<const platform::FolderListing> listing;
  std::size_t readSize = 0;
  std::mutex mutex;
  std::condition_variable work;      // a batch to read, or the end
  std::condition_variable finished;  // the read the caller waits for
  std::condition_variable openRoom;  // room to open one more file
  // The slots, a chunk at a time as the window first reaches them, so that
  // a small folder takes no more memory than its matches need.
  static constexpr std::size_t kChunk = 64;
  std::array<std::unique_ptr<Slot[]>, kWindow / kChunk> chunks;
  // Counts of matches since the start: added by the caller, claimed by a
  // reader (a worker or the caller), taken back by the caller.
  std::uint64_t added = 0;
  // Claimed under the lock; the caller may read it without the lock to pace
  // the listing.
  std::atomic<std::uint64_t> claimed = 0;
  std::uint64_t taken = 0;
  std::size_t workers = 0;     // started, or being started
  std::size_t workerLimit = kWorkers;
  std::size_t reading = 0;     // workers holding a match
  std::size_t sleeping = 0;    // workers asleep, not yet woken
  std::size_t wakeUps = 0;     // wake-ups sent, not yet taken by a worker
  bool callerWaits = false;    // the caller waits for the oldest
  std::vector<platform::StartedThread*> threads;
  std::size_t opening = 0;     // reads with a file open now
  std::size_t openLimit = kWorkers + 1;
  bool leaving = false;

  std::size_t Unclaimed() const { return added - claimed; }

  // Until the first worker is started, the caller is the window's only
  // thread, and takes no lock.
  std::unique_lock<std::mutex> LockWhereShared() {
    return workers == 0 ? std::unique_lock(mutex, std::defer_lock)
                        : std::unique_lock(mutex);
  }

  Slot& At(std::uint64_t index) {
    return chunks[index % kWindow / kChunk][index % kChunk];
  }

  // Claims the oldest match nobody reads yet and reads it, `lock` held on
  // entry and on return but not during the read; the index read.
  std::uint64_t ReadOldestUnclaimed(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t index = claimed.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = At(index);
    ReadWithinLimit(slot, lock);
    slot.done = true;
    return index;
  }

  // The caller's read of the oldest match, while no worker runs (none
  // could be started): nothing else of the window is open, and a read
  // refused for want of descriptors is made once more at once.
  void ReadAlone() {
    Slot& slot = At(claimed.fetch_add(1, std::memory_order_relaxed));
    slot.read = listing->Read(slot.match, slot.bytes);
    if (IsOutOfDescriptors(slot.read)) {
      slot.read = listing->Read(slot.match, slot.bytes);
    }
    slot.done = true;
  }

  // Makes the read of `slot` under the window's limit of files open at
  // once. A read refused for want of descriptors is made once more, once
  // every other file of the window is closed, and the window keeps from
  // then on to as many files as were open beside it; refused again, it
  // stands, as it does one read at a time.
  void ReadWithinLimit(Slot& slot, std::unique_lock<std::mutex>& lock) {
    for (bool retried = false;; retried = true) {
      openRoom.wait(lock, [&] { return leaving || opening < openLimit; });
      if (leaving) return;
      ++opening;
      lock.unlock();
      const MatchRead read = listing->Read(slot.match, slot.bytes);
      lock.lock();
      --opening;
      openRoom.notify_all();
      slot.read = read;
      if (!IsOutOfDescriptors(read) || retried) return;
      openLimit = std::max<std::size_t>(1, opening);
      openRoom.wait(lock, [&] { return leaving || opening == 0; });
    }
  }

  // Up to a batch more workers wake, those asleep first, as long as fewer
  // are awake than matches wait for a reader. How many are to be started
  // anew, where `mayStart`.
  std::size_t WakeForWaitingMatches(bool mayStart = true) {
    const std::size_t unclaimed = Unclaimed();
    if (unclaimed == 0) return 0;
    std::size_t toStart = 0;
    for (std::size_t woken = 0; woken < kBatch; ++woken) {
      if (workers - sleeping >= unclaimed) break;
      if (sleeping > 0) {
        --sleeping;
        ++wakeUps;
        work.notify_one();
      } else if (mayStart && workers < workerLimit) {
        ++workers;
        ++toStart;
      } else {
        break;
      }
    }
    return toStart;
  }

  // A worker's life: read the oldest unclaimed matches until none is left,
  // then sleep until woken; until the caller leaves. A worker that finds
  // matches still waiting for a reader wakes more of those asleep; the
  // caller is woken only for the read it waits for.
  void Work() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!leaving && claimed == added) {
        ++sleeping;
        work.wait(lock, [&] { return leaving || wakeUps > 0; });
        if (leaving) return;
        --wakeUps;
      }
      if (leaving) return;
      if (claimed == added) continue;
      ++reading;
      const std::uint64_t index = ReadOldestUnclaimed(lock);
      --reading;
      if (index == taken && callerWaits) finished.notify_one();
      if (sleeping > 0) WakeForWaitingMatches(/*mayStart=*/false);
    }
  }
};

namespace {

// The thread's entry: it owns its share of the window.
void RunWorker(void* share) {
  const std::unique_ptr<std::shared_ptr<ReadAhead::Window>> owned(
      static_cast<std::shared_ptr<ReadAhead::Window>*>(share));
  (*owned)->Work();
}

}  // namespace

ReadAhead::ReadAhead(std::shared_ptr<const platform::FolderListing> listing,
                     std::size_t readSize)
    : window_(std::make_shared<Window>()) {
  window_->listing = std::move(listing);
  window_->readSize = readSize;
}

// Workers that hold no match end at once and are waited for, so that the
// run ends with no thread but its own; where any read is still in flight
// (a failure ends the run), none is waited for.
ReadAhead::~ReadAhead() {
  Window& window = *window_;
  std::unique_lock lock(window.mutex);
  window.leaving = true;
  const bool readsInFlight = window.reading > 0;
  std::vector<platform::StartedThread*> threads = std::move(window.threads);
  lock.unlock();
  window.work.notify_all();
  window.openRoom.notify_all();
  for (platform::StartedThread* thread : threads) {
    if (readsInFlight) {
      platform::DetachThread(thread);
    } else {
      platform::JoinThread(thread);
    }
  }
}

bool ReadAhead::HasRoom() const {
  return window_->added - window_->taken < kWindow;
}

bool ReadAhead::HasPending() const {
  return window_->added > window_->taken;
}

std::size_t ReadAhead::Pending() const {
  return window_->added - window_->taken;
}

// Only the caller adds matches and starts workers: neither count needs the
// lock to be read by the caller.
std::size_t ReadAhead::Unclaimed() const { return window_->Unclaimed(); }

std::size_t ReadAhead::Workers() const { return window_->workers; }

// The slot is the caller's until the count of matches added hands it to
// the readers, so it is filled before the lock is taken: the copy of the
// match reuses the storage the last match taken left it (see Pop). A
// worker is counted before it starts, and started after the lock is let
// go, so that the workers' reads never wait on the start of a thread.
bool ReadAhead::Add(const platform::ListedMatch& match) {
  Window& window = *window_;
  std::unique_ptr<Window::Slot[]>& chunk =
      window.chunks[window.added % kWindow / Window::kChunk];
  if (!chunk) {
    chunk.reset(new (std::nothrow) Window::Slot[Window::kChunk]);
    if (!chunk) return false;
  }
  Window::Slot& slot = window.At(window.added);
  try {
    slot.bytes.resize(window.readSize);
    slot.match = match;
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::unique_lock lock = window.LockWhereShared();
  slot.done = false;
  ++window.added;
  std::size_t toStart = window.WakeForWaitingMatches();
  if (lock.owns_lock()) lock.unlock();
  while (toStart-- > 0) StartWorker();
  return true;
}

// Where a worker cannot start, no other is asked for: the caller, and the
// workers that run, read what it would have.
void ReadAhead::StartWorker() {
  Window& window = *window_;
  auto* share = new (std::nothrow) std::shared_ptr<Window>(window_);
  platform::StartedThread* thread =
      share ? platform::StartThread(RunWorker, share, kRoomForTheRun) : nullptr;
  const std::lock_guard lock(window.mutex);
  if (thread) {
    if (window.threads.empty()) window.threads.reserve(kWorkers);
    window.threads.push_back(thread);
    return;
  }
  delete share;
  --window.workers;
  window.workerLimit = window.workers;
}

// While no worker runs (none could be started), the caller reads the
// oldest match itself.
ReadAhead::Done ReadAhead::Oldest(const std::function<void()>& whileWaiting) {
  Window& window = *window_;
  Window::Slot& slot = window.At(window.taken);
  if (window.workers == 0 && !slot.done) window.ReadAlone();
  std::unique_lock lock = window.LockWhereShared();
  std::chrono::steady_clock::time_point tick{};
  while (!slot.done) {
    if (window.claimed == window.taken) {
      window.ReadOldestUnclaimed(lock);
      continue;
    }
    if (tick == decltype(tick){}) {
      tick = std::chrono::steady_clock::now() + kWaitingTick;
    }
    window.callerWaits = true;
    const std::cv_status waited = window.finished.wait_until(lock, tick);
    window.callerWaits = false;
    if (waited == std::cv_status::timeout) {
      tick += kWaitingTick;
      if (whileWaiting) {
        lock.unlock();
        whileWaiting();
        lock.lock();
      }
    }
  }
  const std::size_t count =
      slot.read.result == MatchRead::Result::Read ? slot.read.count : 0;
  return {slot.match, slot.read, std::span(slot.bytes).first(count)};
}

// The storage of the match taken goes to the slot the next match added
// fills, where that slot has been reached before: nobody reads either, and
// the window keeps no more buffers than it holds matches.
void ReadAhead::Pop() {
  std::string name;
  std::vector<unsigned char> bytes;
  PopInto(name, bytes);
}

void ReadAhead::PopInto(std::string& name, std::vector<unsigned char>& bytes) {
  Window& window = *window_;
  const std::unique_lock lock = window.LockWhereShared();
  Window::Slot& slot = window.At(window.taken);
  std::swap(slot.match.name, name);
  std::swap(slot.bytes, bytes);
  slot.done = false;
  ++window.taken;
  if (window.chunks[window.added % kWindow / Window::kChunk] &&
      window.added - window.taken < kWindow &&
      &window.At(window.added) != &slot) {
    Window::Slot& next = window.At(window.added);
    std::swap(slot.bytes, next.bytes);
    std::swap(slot.match, next.match);
  }
}

}  // namespace clefdex
