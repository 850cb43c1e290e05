// The pool of worker threads that reads a folder's matches ahead of the
// one being written, and the window of their results.

#include "app/read_ahead.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "platform/folder.h"
#include "platform/thread.h"

namespace clefdex {

namespace {

using platform::MatchRead;

constexpr std::chrono::milliseconds kWaitingTick{100};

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
  std::condition_variable work;      // a match to read, or the end
  std::condition_variable finished;  // a read done, for the caller
  std::condition_variable openRoom;  // room to open one more file
  std::array<Slot, kWindow> slots;
  // Counts of matches since the start: added by the caller, claimed by a
  // worker, taken back by the caller.
  std::uint64_t added = 0;
  std::uint64_t claimed = 0;
  std::uint64_t taken = 0;
  std::size_t workers = 0;
  std::size_t freeWorkers = 0;     // started, and holding no match
  std::size_t waitingWorkers = 0;  // waiting for a match to read
  bool callerWaits = false;        // the caller waits for the oldest
  std::vector<platform::StartedThread*> threads;
  std::size_t opening = 0;      // reads with a file open now
  std::size_t openLimit = kWorkers;
  bool leaving = false;

  // Makes the read of `slot` under the window's limit of files open at
  // once, `lock` held on entry and on return but not during the read.
  void ReadWithinLimit(Slot& slot, std::unique_lock<std::mutex>& lock) {
    for (;;) {
      openRoom.wait(lock, [&] { return leaving || opening < openLimit; });
      if (leaving) return;
      ++opening;
      lock.unlock();
      const MatchRead read = listing->Read(slot.match, slot.bytes);
      lock.lock();
      --opening;
      openRoom.notify_one();
      if (!IsOutOfDescriptors(read) || opening == 0) {
        slot.read = read;
        return;
      }
      // The others' open files took the last descriptors: keep to as many
      // as were open beside this one, and try again when one closes.
      openLimit = std::max<std::size_t>(1, opening);
    }
  }

  // A worker's life: claim the oldest match nobody reads yet, read it,
  // hand it back; until the caller leaves. The caller is woken only for
  // the match it waits for, and a worker only when there is a match to
  // read: each wake-up costs a system call and a switch of threads.
  void Work() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!leaving && claimed == added) {
        ++waitingWorkers;
        work.wait(lock, [&] { return leaving || claimed < added; });
        --waitingWorkers;
      }
      if (leaving) return;
      const std::uint64_t index = claimed++;
      Slot& slot = slots[index % kWindow];
      --freeWorkers;
      ReadWithinLimit(slot, lock);
      ++freeWorkers;
      slot.done = true;
      if (index == taken && callerWaits) finished.notify_one();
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
  window_->threads.reserve(kWorkers);
  window_->readSize = readSize;
}

// Workers that hold no match end at once and are waited for, so that the
// run ends with no thread but its own; where any read is still in flight
// (a failure ends the run), none is waited for.
ReadAhead::~ReadAhead() {
  Window& window = *window_;
  std::unique_lock lock(window.mutex);
  window.leaving = true;
  const bool readsInFlight = window.freeWorkers < window.workers;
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

std::size_t ReadAhead::Unclaimed() const {
  const std::lock_guard lock(window_->mutex);
  return window_->added - window_->claimed;
}

// The slot is the caller's until the count of matches added hands it to
// the workers, so it is filled before the lock is taken: the copy of the
// match reuses its storage, and a slot gets its buffer when first used, so
// that a small folder takes no more memory than its matches need. A worker
// is counted before it starts, and started after the lock is let go, so
// that the workers' reads never wait on the start of a thread.
bool ReadAhead::Add(const platform::ListedMatch& match) {
  Window& window = *window_;
  Window::Slot& slot = window.slots[window.added % kWindow];
  slot.bytes.resize(window.readSize);
  slot.match = match;
  std::unique_lock lock(window.mutex);
  slot.done = false;
  ++window.added;
  const bool startWorker = window.added - window.claimed > window.freeWorkers &&
                           window.workers < kWorkers;
  if (startWorker) {
    ++window.workers;
    ++window.freeWorkers;
  }
  const bool wake = window.waitingWorkers > 0;
  lock.unlock();
  if (wake) window.work.notify_one();
  return !startWorker || StartWorker();
}

// Where the worker cannot start, it is counted no more; where no other
// runs, the match just added is taken back, as one to read here.
bool ReadAhead::StartWorker() {
  Window& window = *window_;
  auto* share = new (std::nothrow) std::shared_ptr<Window>(window_);
  platform::StartedThread* thread =
      share ? platform::StartThread(RunWorker, share) : nullptr;
  const std::lock_guard lock(window.mutex);
  if (thread) {
    window.threads.push_back(thread);
    return true;
  }
  delete share;
  --window.workers;
  --window.freeWorkers;
  if (window.workers > 0) return true;
  --window.added;
  return false;
}

// A read refused for want of descriptors is made once more here, within
// the limit, before it counts: it may have met the window's own files.
ReadAhead::Done ReadAhead::Oldest(const std::function<void()>& whileWaiting) {
  Window& window = *window_;
  std::unique_lock lock(window.mutex);
  Window::Slot& slot = window.slots[window.taken % kWindow];
  auto tick = std::chrono::steady_clock::now() + kWaitingTick;
  while (!slot.done) {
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
  if (IsOutOfDescriptors(slot.read)) window.ReadWithinLimit(slot, lock);
  const std::size_t count =
      slot.read.result == MatchRead::Result::Read ? slot.read.count : 0;
  return {slot.match, slot.read, std::span(slot.bytes).first(count)};
}

void ReadAhead::Pop() {
  const std::lock_guard lock(window_->mutex);
  window_->slots[window_->taken % kWindow].done = false;
  ++window_->taken;
}

}  // namespace clefdex
