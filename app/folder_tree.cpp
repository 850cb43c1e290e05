// The depth-first walk of a tree of folders, one folder open at a time.

#include "app/folder_tree.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/folder.h"

namespace clefdex {

namespace {

using platform::FolderListing;
using platform::ListedMatch;
using platform::ListingStart;

// A folder refused for want of descriptors while reads ahead hold some is
// opened again once they have closed theirs: each read holds its file for
// a moment only. Waits that double from the first, about a second in all,
// before the refusal stands, as it would with nothing else open.
constexpr int kOpenAttempts = 11;
constexpr std::chrono::milliseconds kFirstOpenWait{1};

void MakeUnlisted(ListedMatch& match, ListedMatch&& folder, int error) {
  match = std::move(folder);
  match.type = platform::ListedType::UnlistedFolder;
  match.isScore = false;
  match.isFolder = false;
  match.listingError = error;
}

}  // namespace

FolderTree::FolderTree(std::shared_ptr<FolderListing> top)
    : top_(std::move(top)), listing_(top_.get()) {}

FolderTree::~FolderTree() = default;

// A folder named like a score is a match, and a folder to enter as well.
// The top's listing failing on the way ends the run, as for a folder
// searched alone; a subfolder's shows where it failed, after the matches
// it gave, and the walk goes on into the subfolders it had shown.
bool FolderTree::Next(ListedMatch& match) {
  for (;;) {
    if (listing_) {
      int error = 0;
      if (listing_->NextOrError(match, error)) {
        if (match.isFolder) found_.push_back(match);
        if (match.isScore) return true;
        continue;
      }
      const bool top = listing_ == top_.get();
      FinishListing();
      if (error == 0) continue;
      if (top || platform::IsOutOfDescriptors(error)) {
        throw platform::ReadError(error);
      }
      MakeUnlisted(match, std::move(currentFolder_), error);
      return true;
    }
    switch (EnterNextFolder(match)) {
      case Entered::Folder: break;
      case Entered::Unlisted: return true;
      case Entered::End: return false;
    }
  }
}

// The folder just listed is closed; its subfolders, if any, are the next
// level of the way down.
void FolderTree::FinishListing() {
  if (!found_.empty()) {
    levels_.push_back({.identity = listing_->Identity(),
                       .folders = std::move(found_)});
    found_.clear();
  }
  listing_ = nullptr;
  current_.reset();
}

// The next subfolder on the way, depth first. One that has gone since it
// was listed, or has become a link, is passed over; one already on the
// way down is not entered again.
FolderTree::Entered FolderTree::EnterNextFolder(ListedMatch& match) {
  while (!levels_.empty()) {
    Level& level = levels_.back();
    if (level.next == level.folders.size()) {
      levels_.pop_back();
      continue;
    }
    ListedMatch& folder = level.folders[level.next++];
    std::unique_ptr<FolderListing> listing = OpenFolder(folder);
    switch (listing->Start()) {
      case ListingStart::Listed:
        if (IsOnTheWayDown(listing->Identity())) continue;
        current_ = std::move(listing);
        listing_ = current_.get();
        currentFolder_ = std::move(folder);
        return Entered::Folder;
      case ListingStart::NothingMatches:
      case ListingStart::NoSuchFolder:
        continue;
      case ListingStart::Denied:
      case ListingStart::Failed:
        if (platform::IsOutOfDescriptors(listing->StartError())) {
          throw platform::ReadError(listing->StartError());
        }
        MakeUnlisted(match, std::move(folder), listing->StartError());
        return Entered::Unlisted;
    }
  }
  return Entered::End;
}

std::unique_ptr<FolderListing> FolderTree::OpenFolder(
    const ListedMatch& folder) const {
  auto wait = kFirstOpenWait;
  for (int attempt = 1;; ++attempt) {
    auto listing = std::make_unique<FolderListing>(*top_, folder);
    if (attempt == kOpenAttempts ||
        listing->Start() != ListingStart::Failed ||
        !platform::IsOutOfDescriptors(listing->StartError())) {
      return listing;
    }
    listing.reset();
    std::this_thread::sleep_for(wait);
    wait *= 2;
  }
}

bool FolderTree::IsOnTheWayDown(
    const std::optional<platform::FolderIdentity>& identity) const {
  if (!identity) return false;
  return std::ranges::any_of(levels_, [&](const Level& level) {
    return level.identity == identity;
  });
}

}  // namespace clefdex
