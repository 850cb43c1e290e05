#pragma once

// The reads of a folder's matches run ahead of the one being written, by a
// pool of worker threads and by the caller's own thread, each making the
// listing's one read of a match; the results are taken strictly in the
// order the matches were added.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/folder.h"

namespace clefdex {

/// A window of up to kWindow matches whose reads run ahead, in the order
/// they were added, by up to kWorkers worker threads and by the caller.
/// Only the reads run ahead: the listing, and everything done with a match
/// once read, stay with the caller's thread.
///
/// The caller reads the oldest match itself where no worker has claimed
/// it, so it never waits on a worker for a read it could make. Workers are
/// woken, or started, a batch of up to kBatch at a time, as matches wait
/// for a reader. A worker hands a read back without waking the caller
/// unless the caller waits for that very read, and sleeps, until woken,
/// where nothing is left to read.
///
/// No more files are open at once than the process may open: a read
/// refused for want of descriptors while others of the window hold some is
/// tried again once fewer are open, and the window keeps to that many from
/// then on; one refused while no other is open stands, as it would one at
/// a time.
class ReadAhead {
 public:
  static constexpr std::size_t kWindow = 4096;
  static constexpr std::size_t kWorkers = 64;
  static constexpr std::size_t kBatch = 8;

  /// Reads of `listing`'s matches, `readSize` bytes each. No thread is
  /// started yet.
  ReadAhead(std::shared_ptr<const platform::FolderListing> listing,
            std::size_t readSize);
  /// Leaves the workers without waiting for a read in flight: each ends
  /// when its read does, and the files it reads are read-only.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /// Whether another match may be added.
  bool HasRoom() const;
  /// Whether a match was added and has not been taken yet.
  bool HasPending() const;
  /// How many matches were added and have not been taken yet.
  std::size_t Pending() const;
  /// How many matches were added and wait for someone to read them.
  std::size_t Unclaimed() const;
  /// How many workers have been started and still count.
  std::size_t Workers() const;

  /// Adds `match`, to be read by a worker or by the caller; a batch of
  /// workers is woken or started for the matches that wait, up to
  /// kWorkers in all. False, and nothing added,
  /// where the memory for it cannot be had.
  bool Add(const platform::ListedMatch& match);

  /// The oldest match added and not yet taken, once read: valid until
  /// Pop(). Where no worker has claimed it the caller reads it here; where
  /// a worker has, the caller waits for that read, and `whileWaiting` is
  /// called every tenth of a second meanwhile.
  struct Done {
    const platform::ListedMatch& match;
    const platform::MatchRead& read;
    std::span<const unsigned char> bytes;
  };
  Done Oldest(const std::function<void()>& whileWaiting);
  void Pop();
  /// Pop(), the oldest match's name and bytes (all `readSize` of the
  /// buffer, of which the read's count hold what was read) exchanged for
  /// the storage of `name` and `bytes`.
  void PopInto(std::string& name, std::vector<unsigned char>& bytes);

  /// What the workers and the caller share; its parts are the
  /// implementation's.
  struct Window;

 private:
  void StartWorker();

  std::shared_ptr<Window> window_;
};

}  // namespace clefdex
