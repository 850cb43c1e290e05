// The depth-first walk of a tree of folders, one folder open at a time in
// the walk, and the listers that list its subfolders ahead of it.

#include "app/folder_tree.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "platform/folder.h"
#include "platform/thread.h"

namespace clefdex {

namespace {

using platform::FolderIdentity;
using platform::FolderListing;
using platform::ListedMatch;
using platform::ListingStart;

// A folder refused for want of descriptors while reads ahead hold some is
// opened again once they have closed theirs: each read holds its file for
// a moment only. Waits that double from the first, about a second in all,
// before the refusal stands, as it would with nothing else open.
constexpr int kOpenAttempts = 11;
constexpr std::chrono::milliseconds kFirstOpenWait{1};

// A lister holds a descriptor while it lists, and the reads ahead may hold
// up to 64 at once. A read refused for want of descriptors while no other
// read holds one ends the run, so the listers must never hold the last
// ones: one lister for each this many descriptors the process may open.
constexpr std::size_t kDescriptorsForALister = 64;

void MakeUnlisted(ListedMatch& match, const ListedMatch& folder, int error) {
  match = folder;
  match.type = platform::ListedType::UnlistedFolder;
  match.isScore = false;
  match.isFolder = false;
  match.listingError = error;
}

std::unique_ptr<FolderListing> OpenFolder(const FolderListing& top,
                                          const ListedMatch& folder) {
  auto wait = kFirstOpenWait;
  for (int attempt = 1;; ++attempt) {
    auto listing = std::make_unique<FolderListing>(top, folder);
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

}  // namespace

// The folders on the way down to a folder, from its own up: a folder met
// again among them is not entered.
struct Way {
  std::optional<FolderIdentity> identity;
  std::shared_ptr<const Way> up;

  bool Holds(const std::optional<FolderIdentity>& folder) const {
    if (!folder) return false;
    for (const Way* step = this; step; step = step->up.get()) {
      if (step->identity == folder) return true;
    }
    return false;
  }
};

// A folder of the tree, from when its folder's listing showed it until the
// walk is done with it and everything below.
struct FolderTree::Node {
  enum class State {
    Waiting,      // to be listed, by a lister or by the walk
    Listing,      // a lister lists it
    Listed,       // a lister has listed it
    LeftToWalk,   // a lister gave it up (too large, no descriptor)
    Here,         // the walk lists it itself
  };

  ListedMatch folder;
  // Its place in the walk's order: the index of each folder on the way
  // down among its folder's subfolders.
  std::vector<std::uint32_t> key;
  // The folders above it, and once it is open, it and the folders above.
  std::shared_ptr<const Way> above;
  std::shared_ptr<const Way> way;
  State state = State::Waiting;
  std::vector<std::unique_ptr<Node>> children;

  // What a lister found: whether it is no folder to enter (gone, a link
  // now, on the way down already), why it could not be listed, its
  // matches, and the failure of its listing part way.
  bool passedOver = false;
  int startError = 0;
  std::vector<ListedMatch> matches;
  int error = 0;

  // The subfolder `entry`, the `index`th of this folder's.
  std::unique_ptr<Node> Child(const ListedMatch& entry,
                              std::size_t index) const {
    auto child = std::make_unique<Node>();
    child->folder = entry;
    child->key = key;
    child->key.push_back(static_cast<std::uint32_t>(index));
    child->above = way;
    return child;
  }
};

namespace {

struct EarlierInTheWalk {
  bool operator()(const FolderTree::Node* a, const FolderTree::Node* b) const {
    return a->key < b->key;
  }
};

}  // namespace

struct FolderTree::Shared {
  std::shared_ptr<FolderListing> top;
  Node root;
  std::mutex mutex;
  std::condition_variable work;    // a folder to list, or the end
  std::condition_variable listed;  // a folder listed, for the walk
  std::set<Node*, EarlierInTheWalk> waiting;
  std::size_t ahead = 0;  // folders listing or listed, not taken yet
  std::size_t listing = 0;
  bool leaving = false;
  std::vector<platform::StartedThread*> threads;

  // Adds `child` below `parent`, for a lister to take where any lists.
  void Add(Node& parent, std::unique_ptr<Node> child) {
    const std::lock_guard lock(mutex);
    waiting.insert(child.get());
    parent.children.push_back(std::move(child));
    if (!threads.empty()) work.notify_one();
  }

  // A lister's life: list the waiting folder the walk comes to first, as
  // far ahead as the window allows; until the walk leaves.
  void Work() {
    std::unique_lock lock(mutex);
    for (;;) {
      work.wait(lock, [&] {
        return leaving || (!waiting.empty() && ahead < kFoldersAhead);
      });
      if (leaving) return;
      Node& node = **waiting.begin();
      waiting.erase(waiting.begin());
      node.state = Node::State::Listing;
      ++ahead;
      ++listing;
      lock.unlock();
      std::vector<std::unique_ptr<Node>> children;
      const bool done = ListAhead(node, children);
      lock.lock();
      --listing;
      if (done) {
        for (auto& child : children) waiting.insert(child.get());
        node.children = std::move(children);
        node.state = Node::State::Listed;
        work.notify_all();
      } else {
        node.matches = {};
        node.error = 0;
        node.state = Node::State::LeftToWalk;
        --ahead;
      }
      listed.notify_all();
    }
  }

  // Lists `node` whole, its subfolders into `children`; false where it is
  // left to the walk: more matches than a lister keeps, no descriptor or
  // memory left (the walk tries again, and its failure is the one told).
  bool ListAhead(Node& node, std::vector<std::unique_ptr<Node>>& children) {
    try {
      FolderListing listing(*top, node.folder);
      switch (listing.Start()) {
        case ListingStart::Listed:
          break;
        case ListingStart::NothingMatches:
        case ListingStart::NoSuchFolder:
          node.passedOver = true;
          return true;
        case ListingStart::Denied:
        case ListingStart::Failed:
          if (platform::IsOutOfDescriptors(listing.StartError())) return false;
          node.startError = listing.StartError();
          return true;
      }
      if (node.above && node.above->Holds(listing.Identity())) {
        node.passedOver = true;
        return true;
      }
      node.way = std::make_shared<const Way>(Way{listing.Identity(), node.above});
      ListedMatch entry;
      int error = 0;
      while (listing.NextOrError(entry, error)) {
        if (entry.isFolder) children.push_back(node.Child(entry, children.size()));
        if (entry.isScore) node.matches.push_back(entry);
        if (node.matches.size() > kEntriesAhead) return false;
      }
      if (platform::IsOutOfDescriptors(error)) return false;
      node.error = error;
      return true;
    } catch (...) {
      return false;
    }
  }
};

namespace {

// The thread's entry: it owns its share of what the walk and the listers
// share.
void RunLister(void* share) {
  const std::unique_ptr<std::shared_ptr<FolderTree::Shared>> owned(
      static_cast<std::shared_ptr<FolderTree::Shared>*>(share));
  (*owned)->Work();
}

}  // namespace

FolderTree::FolderTree(std::shared_ptr<FolderListing> top)
    : shared_(std::make_shared<Shared>()) {
  Node& root = shared_->root;
  root.state = Node::State::Here;
  root.way = std::make_shared<const Way>(Way{top->Identity(), nullptr});
  shared_->top = std::move(top);
  way_.push_back({&root});
}

// Listers that list nothing end at once and are waited for, so that the
// run ends with no thread but its own; where any listing is in flight (a
// failure ends the run), none is waited for.
FolderTree::~FolderTree() { Leave(); }

void FolderTree::Leave() {
  Shared& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  shared.leaving = true;
  const bool inFlight = shared.listing > 0;
  std::vector<platform::StartedThread*> threads = std::move(shared.threads);
  lock.unlock();
  shared.work.notify_all();
  for (platform::StartedThread* thread : threads) {
    if (inFlight) {
      platform::DetachThread(thread);
    } else {
      platform::JoinThread(thread);
    }
  }
}

// Asked once: where no thread can be started, the walk lists alone.
void FolderTree::ListAhead() {
  if (std::exchange(listAheadAsked_, true)) return;
  Shared& shared = *shared_;
  const std::lock_guard lock(shared.mutex);
  const std::size_t listers = std::min(
      kListers, platform::OpenFileLimit() / kDescriptorsForALister);
  shared.threads.reserve(listers);
  for (std::size_t i = 0; i < listers; ++i) {
    auto* share = new (std::nothrow) std::shared_ptr<Shared>(shared_);
    platform::StartedThread* thread =
        share ? platform::StartThread(RunLister, share) : nullptr;
    if (!thread) {
      delete share;
      break;
    }
    shared.threads.push_back(thread);
  }
  shared.work.notify_all();
}

// The folder on top of the way: its matches (listed here or ahead), then
// each subfolder's, entered in turn; once all are done, the way goes back
// up, and what is done with is let go.
bool FolderTree::Next(ListedMatch& match) {
  for (;;) {
    if (listingHere_) {
      if (NextHere(match)) return true;
      continue;
    }
    if (NextListedAhead(match)) return true;
    Step& step = way_.back();
    if (step.nextChild < step.node->children.size()) {
      if (Enter(match)) return true;
      continue;
    }
    way_.pop_back();
    if (way_.empty()) return false;
    way_.back().node->children[way_.back().nextChild - 1].reset();
  }
}

// The next match of the folder the walk lists itself; false once its
// listing ends, unless it failed on the way. The top's failing ends the
// run, as for a folder searched alone; a subfolder's shows where it
// failed, after the matches it gave, and the walk goes on into the
// subfolders it had shown.
bool FolderTree::NextHere(ListedMatch& match) {
  Node& node = *way_.back().node;
  FolderListing& listing = here_ ? *here_ : *shared_->top;
  int error = 0;
  while (listing.NextOrError(match, error)) {
    if (match.isFolder) {
      shared_->Add(node, node.Child(match, node.children.size()));
    }
    if (match.isScore) return true;
  }
  const bool top = !here_;
  here_.reset();
  listingHere_ = false;
  if (error == 0) return false;
  if (top || platform::IsOutOfDescriptors(error)) {
    throw platform::ReadError(error);
  }
  MakeUnlisted(match, node.folder, error);
  return true;
}

// The next of the matches a lister found in the folder on top of the way,
// and then its failure part way, if any.
bool FolderTree::NextListedAhead(ListedMatch& match) {
  Node& node = *way_.back().node;
  if (nextEntry_ < node.matches.size()) {
    match = std::move(node.matches[nextEntry_++]);
    if (nextEntry_ == node.matches.size()) {
      node.matches = {};
      nextEntry_ = 0;
    }
    return true;
  }
  if (node.error == 0) return false;
  const int error = std::exchange(node.error, 0);
  if (platform::IsOutOfDescriptors(error)) throw platform::ReadError(error);
  MakeUnlisted(match, node.folder, error);
  return true;
}

// Enters the next subfolder of the folder on top of the way: as a lister
// listed it, waited for while one lists it, or listed here. One that has
// gone since it was listed, or has become a link, is passed over; so is
// one already on the way down. True with `match` filled where it could
// not be listed.
bool FolderTree::Enter(ListedMatch& match) {
  Step& step = way_.back();
  Node& child = *step.node->children[step.nextChild++];
  Shared& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  shared.listed.wait(lock, [&] { return child.state != Node::State::Listing; });
  if (child.state == Node::State::Listed) {
    --shared.ahead;
    lock.unlock();
    shared.work.notify_one();
    if (child.passedOver) return false;
    if (child.startError != 0) {
      MakeUnlisted(match, child.folder, child.startError);
      return true;
    }
    way_.push_back({&child});
    nextEntry_ = 0;
    return false;
  }
  shared.waiting.erase(&child);
  child.state = Node::State::Here;
  lock.unlock();
  std::unique_ptr<FolderListing> listing = OpenFolder(*shared.top, child.folder);
  switch (listing->Start()) {
    case ListingStart::Listed:
      break;
    case ListingStart::NothingMatches:
    case ListingStart::NoSuchFolder:
      return false;
    case ListingStart::Denied:
    case ListingStart::Failed:
      if (platform::IsOutOfDescriptors(listing->StartError())) {
        throw platform::ReadError(listing->StartError());
      }
      MakeUnlisted(match, child.folder, listing->StartError());
      return true;
  }
  if (child.above && child.above->Holds(listing->Identity())) return false;
  child.way =
      std::make_shared<const Way>(Way{listing->Identity(), child.above});
  here_ = std::move(listing);
  listingHere_ = true;
  way_.push_back({&child});
  nextEntry_ = 0;
  return false;
}

}  // namespace clefdex
