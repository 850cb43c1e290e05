#pragma once

// The listing of a whole tree: a folder's matches, then each of its
// subfolders', depth first, every name relative to the folder at the top;
// on slow storage the subfolders are listed ahead by a few threads.

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/folder.h"

namespace clefdex {

/// The entries to read of a folder and of every folder below it: the
/// folder's own matches first, in the listing's order, then each
/// subfolder's, depth first, subfolders in the order their folder's listing
/// gave them. Every subfolder is entered, whatever its attributes, but for
/// a link or junction to a folder and a folder already on the way down (a
/// bind mount of one above it). A subfolder that cannot be listed comes out
/// in its place as an UnlistedFolder, and the walk goes on.
///
/// The way down is kept as the names of the subfolders still to enter, not
/// as open folders, so that the depth of a tree costs no descriptor. Once
/// asked to list ahead, up to kListers threads (fewer where the process may
/// open few files) list the subfolders the walk
/// comes to soonest, up to kFoldersAhead of them and kEntriesAhead matches
/// each (a larger folder is left to the walk), while the walk hands out
/// what is listed in its order: a share's round trips overlap, and the
/// order stays the same.
class FolderTree {
 public:
  static constexpr std::size_t kListers = 16;
  static constexpr std::size_t kFoldersAhead = 256;
  static constexpr std::size_t kEntriesAhead = 256;

  /// The tree below `top`, a listing of ScoresAndFolders that has started
  /// Listed; its entries, and every entry named from it, are read by `top`.
  explicit FolderTree(std::shared_ptr<platform::FolderListing> top);
  /// Leaves the listers without waiting for a listing in flight.
  ~FolderTree();
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;

  /// Fills `match` with the next match, or the next subfolder that could
  /// not be listed; false when the tree has no more. Throws EInOutError
  /// where the run cannot go on: the top's listing fails on the way, or a
  /// folder cannot be opened for want of descriptors.
  bool Next(platform::ListedMatch& match);

  /// From now on the subfolders are listed ahead of the walk, where a
  /// thread can be started; cheap to ask again.
  void ListAhead();

  /// What the walk and the listers share; its parts are the
  /// implementation's.
  struct Shared;
  struct Node;

 private:
  // A folder on the way down, and which of its subfolders comes next.
  struct Step {
    Node* node;
    std::size_t nextChild = 0;
  };

  bool NextHere(platform::ListedMatch& match);
  bool NextListedAhead(platform::ListedMatch& match);
  bool Enter(platform::ListedMatch& match);
  void Leave();

  std::shared_ptr<Shared> shared_;
  std::vector<Step> way_;
  // Whether the walk lists the folder on top of the way itself: the top
  // at first, then a subfolder no lister took, by here_.
  bool listingHere_ = true;
  bool listAheadAsked_ = false;
  std::unique_ptr<platform::FolderListing> here_;
  // The next of the matches listed ahead of the folder on top of the way.
  std::size_t nextEntry_ = 0;
};

}  // namespace clefdex
