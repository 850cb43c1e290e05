#pragma once

// The reads of a folder's matches run ahead of the one being written, by a
// pool of worker threads, each making the listing's one read of a match;
// the results are taken strictly in the order the matches were added.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

#include "platform/folder.h"

namespace clefdex {

/// A window of up to kWindow matches whose reads run ahead, in the order
/// they were added, by up to kWorkers worker threads, started as the
/// matches come. Only the reads run ahead: the listing, and everything done
/// with a match once read, stay with the caller's thread. The window is
/// many times deeper than the workers are many, so that while the caller's
/// thread waits on the listing the workers still have matches to read and
/// room for what they read.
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
  /// How many matches were added and wait for a worker to read them.
  std::size_t Unclaimed() const;

  /// Adds `match`, to be read by a worker; a new worker is started where
  /// none is free, up to kWorkers. False, and nothing added, when no worker
  /// runs and none could be started.
  bool Add(const platform::ListedMatch& match);

  /// The oldest match added and not yet taken, once read: valid until
  /// Pop(). While its read keeps the caller waiting, `whileWaiting` is
  /// called every tenth of a second.
  struct Done {
    const platform::ListedMatch& match;
    const platform::MatchRead& read;
    std::span<const unsigned char> bytes;
  };
  Done Oldest(const std::function<void()>& whileWaiting);
  void Pop();

  /// What the workers and the caller share; its parts are the
  /// implementation's.
  struct Window;

 private:
  bool StartWorker();

  std::shared_ptr<Window> window_;
};

}  // namespace clefdex
