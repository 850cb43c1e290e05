#pragma once

// The listing of a whole tree: a folder's matches, then each of its
// subfolders', depth first, every name relative to the folder at the top.

#include <cstddef>
#include <memory>
#include <optional>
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
/// Only the folder being listed is open, beside the top: the way down is
/// kept as the names of the subfolders still to enter, so that the depth
/// of a tree costs no descriptor.
class FolderTree {
 public:
  /// The tree below `top`, a listing of ScoresAndFolders that has started
  /// Listed; its entries, and every entry named from it, are read by `top`.
  explicit FolderTree(std::shared_ptr<platform::FolderListing> top);
  ~FolderTree();
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;

  /// Fills `match` with the next match, or the next subfolder that could
  /// not be listed; false when the tree has no more. Throws EInOutError
  /// where the run cannot go on: the top's listing fails on the way, or a
  /// folder cannot be opened for want of descriptors.
  bool Next(platform::ListedMatch& match);

 private:
  // A folder listed, with its subfolders still to enter.
  struct Level {
    std::optional<platform::FolderIdentity> identity;
    std::vector<platform::ListedMatch> folders;
    std::size_t next = 0;
  };
  enum class Entered { Folder, Unlisted, End };

  void FinishListing();
  Entered EnterNextFolder(platform::ListedMatch& match);
  std::unique_ptr<platform::FolderListing> OpenFolder(
      const platform::ListedMatch& folder) const;
  bool IsOnTheWayDown(
      const std::optional<platform::FolderIdentity>& identity) const;

  std::shared_ptr<platform::FolderListing> top_;
  // The folder being listed, top_ or current_, or nullptr between two.
  platform::FolderListing* listing_ = nullptr;
  std::unique_ptr<platform::FolderListing> current_;
  platform::ListedMatch currentFolder_;
  // The subfolders that the folder being listed has shown so far.
  std::vector<platform::ListedMatch> found_;
  // The way down, from the top.
  std::vector<Level> levels_;
};

}  // namespace clefdex
