// The POSIX folder: the listing of "*.mus" and the one read of a match.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/folder.h"
#include "platform/score_name.h"
#include "platform/posix/posix.h"

namespace clefdex::platform {

namespace {

using posix::ErrorFromErrno;
using posix::kLeaveAccessTime;
using posix::Operation;

}  // namespace

bool IsDirectory(const NativeName& path) {
  struct stat info;
  return stat(path.Units().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PathExists(const NativeName& path) {
  struct stat info;
  return lstat(path.Units().c_str(), &info) == 0 ||
         (errno != ENOENT && errno != ENOTDIR);
}

EInOutError ReadError(int error) {
  return ErrorFromErrno(error, Operation::Read);
}

bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

std::size_t OpenFileLimit() noexcept {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return SIZE_MAX;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

namespace {

// A match is opened read-only, without waiting (a FIFO put in a score's
// place must not stop the run) and never as the controlling terminal.
constexpr int kMatchOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A match is opened without its access time being touched
// (kLeaveAccessTime): reading a score's first bytes for a table of contents
// is not a use of the score. The kernel allows it only on the owner's own
// files (and to CAP_FOWNER); a file of someone else's is opened again
// without it, that file alone.

// A read that the system interrupts (EINTR) or refuses as one that would
// wait (EAGAIN) is tried again, up to this many times in a row, then
// reported.
constexpr int kReadAttempts = 8;

int OpenMatch(int dirFd, const char* name, int flags) {
  const int fd = openat(dirFd, name, flags | kLeaveAccessTime);
  if (fd >= 0 || errno != EPERM || kLeaveAccessTime == 0) return fd;
  return openat(dirFd, name, flags);
}

MatchRead Failed(int error) {
  return {.result = MatchRead::Result::Failed, .error = error};
}

constexpr MatchRead kNotAFile{.result = MatchRead::Result::NotAFile};

// A socket cannot be opened (ENXIO), nor can a device without its driver.
MatchRead OpenFailed(int error) {
  return error == ENXIO ? kNotAFile : Failed(error);
}

// The type (S_IFMT) of what `name` names in `dirFd`, links followed, or
// with an empty name of the open file `dirFd` itself; false, errno set,
// where it cannot be found. statx where the C library has it (glibc; not
// every musl).
#if defined(__linux__) && defined(STATX_TYPE)
// statx asks for the type alone and lets a network file system answer from
// the attributes it holds (AT_STATX_DONT_SYNC): a stat asks for every
// attribute, and a FUSE or NFS client asks the server again for those a
// read made stale, such as the access time, a round trip for every file.
// The type of a file never changes, and the name itself is looked up as
// freshly as ever.
bool TypeOfStatx(int dirFd, const char* name, mode_t& type) {
  const int flags = AT_STATX_DONT_SYNC | (*name ? 0 : AT_EMPTY_PATH);
  struct statx info;
  if (statx(dirFd, name, flags, STATX_TYPE, &info) != 0) return false;
  type = info.stx_mode & S_IFMT;
  return true;
}
#else
bool TypeOfStatx(int, const char*, mode_t&) { return false; }
#endif

// Where statx fails, or is refused (an old kernel, a sandbox's filter:
// ENOSYS, EPERM), the plain stat answers, and its failure is the one told.
bool TypeOf(int dirFd, const char* name, mode_t& type) {
  if (TypeOfStatx(dirFd, name, type)) return true;
  struct stat info;
  const int looked =
      *name ? fstatat(dirFd, name, &info, 0) : fstat(dirFd, &info);
  if (looked != 0) return false;
  type = info.st_mode & S_IFMT;
  return true;
}

// What the opened match is: nullopt for a regular file, to be read; a
// folder fails as reading it would (EISDIR); anything else is no file at
// all.
std::optional<MatchRead> UnlessRegular(int fd) {
  mode_t type;
  if (!TypeOf(fd, "", type)) return Failed(errno);
  if (S_ISREG(type)) return std::nullopt;
  if (S_ISDIR(type)) return Failed(EISDIR);
  return kNotAFile;
}

// Reads from the file's start until `buffer` is full or a read gives 0
// bytes, whatever size the file claims (a direct-I/O file may claim 0). A
// local file gives it all at once; a network or FUSE file system may give
// less. pread asks for an offset, which a FIFO, socket or terminal refuses
// (ESPIPE) before it gives a byte away; a match not yet known to be
// regular is then looked at, and a regular file that cannot seek (a
// streaming file system's) is read with read().
MatchRead ReadFromStart(int fd, std::span<unsigned char> buffer,
                        bool knownRegular) {
  bool positioned = true;
  int attempts = 0;
  std::size_t total = 0;
  while (total < buffer.size()) {
    unsigned char* at = buffer.data() + total;
    const std::size_t room = buffer.size() - total;
    const ssize_t count = positioned
                              ? pread(fd, at, room, static_cast<off_t>(total))
                              : read(fd, at, room);
    if (count > 0) {
      total += static_cast<std::size_t>(count);
      attempts = 0;
    } else if (count == 0) {
      break;
    } else if (errno == ESPIPE && positioned && total == 0) {
      if (!knownRegular) {
        if (auto other = UnlessRegular(fd)) return *other;
      }
      positioned = false;
    } else if ((errno != EINTR && errno != EAGAIN) ||
               ++attempts == kReadAttempts) {
      return Failed(errno);
    }
  }
  return {.result = MatchRead::Result::Read, .count = total};
}

// Whether a name that may lead anywhere (a link, an entry of a file system
// that does not type its entries) leads to a regular file or a folder, or
// nowhere: a link that leads nowhere is opened, so that its open reports
// why. A device is never opened: opening one may act by itself (a tape
// rewinds, a watchdog arms).
bool MayBeOpened(int dirFd, const char* name) {
  mode_t type;
  if (!TypeOf(dirFd, name, type)) return true;
  return S_ISREG(type) || S_ISDIR(type);
}

// A match opened following links, told apart by its descriptor, and read
// where it is a regular file.
MatchRead ReadChecked(int dirFd, const char* name,
                      std::span<unsigned char> buffer) {
  const int fd = OpenMatch(dirFd, name, kMatchOpenFlags);
  if (fd < 0) return OpenFailed(errno);
  std::optional<MatchRead> read = UnlessRegular(fd);
  if (!read) read = ReadFromStart(fd, buffer, true);
  close(fd);  // Read-only: nothing is lost if closing fails.
  return *read;
}

// A match that may lead anywhere is looked at first.
MatchRead ReadUntyped(int dirFd, const char* name,
                      std::span<unsigned char> buffer) {
  if (!MayBeOpened(dirFd, name)) return kNotAFile;
  return ReadChecked(dirFd, name, buffer);
}

// A match the listing called a regular file costs an open, a read and a
// close. Between the listing and the open, a user without privilege can
// put only a FIFO, a socket or a link in its place: the socket fails the
// open (ENXIO), the FIFO fails the read at an offset (ESPIPE), and the
// link fails the open without following (ELOOP), and is then treated as
// any link is.
MatchRead ReadListedFile(int dirFd, const char* name,
                         std::span<unsigned char> buffer) {
  const int fd = OpenMatch(dirFd, name, kMatchOpenFlags | O_NOFOLLOW);
  if (fd < 0) {
    return errno == ELOOP ? ReadUntyped(dirFd, name, buffer)
                          : OpenFailed(errno);
  }
  const MatchRead read = ReadFromStart(fd, buffer, false);
  close(fd);
  return read;
}

ListingStart StartOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ListingStart::NoSuchFolder;
    case EACCES:
    case EPERM:
      return ListingStart::Denied;
    default:
      return ListingStart::Failed;
  }
}

// One entry of a folder: its name and its type (DT_*).
struct Entry {
  std::string_view name;
  unsigned char type;
};

#if defined(__linux__)
// The listing read in blocks of 256 KiB (getdents64) rather than the C
// library's 32 KiB: on a cold disk each read of the folder waits behind the
// reads of the files in flight, and a large folder then needs a few such
// waits rather than dozens.
class EntryBlocks {
 public:
  // The next entry of `dir`; false, errno set (0 at the end), when there is
  // none.
  bool Next(DIR* dir, Entry& entry) {
    if (next_ == filled_) {
      errno = 0;
      const long count = syscall(SYS_getdents64, dirfd(dir), block_.get(),
                                 kBlockSize);
      if (count <= 0) return false;
      filled_ = static_cast<std::size_t>(count);
      next_ = 0;
    }
    // The kernel's linux_dirent64: d_ino, d_off, d_reclen, d_type, d_name.
    const unsigned char* at = block_.get() + next_;
    unsigned short length;
    std::memcpy(&length, at + 16, sizeof length);
    entry = {reinterpret_cast<const char*>(at + 19), at[18]};
    next_ += length;
    return true;
  }

 private:
  static constexpr std::size_t kBlockSize = 256 * 1024;
  std::unique_ptr<unsigned char[]> block_{new unsigned char[kBlockSize]};
  std::size_t filled_ = 0;
  std::size_t next_ = 0;
};
#else
// readdir tells the end of the folder from a failure only by errno.
class EntryBlocks {
 public:
  bool Next(DIR* dir, Entry& entry) {
    errno = 0;
    const dirent* found = readdir(dir);
    if (!found) return false;
    entry = {found->d_name, found->d_type};
    return true;
  }
};
#endif

// A subfolder of a tree is opened through the folder it was listed from,
// as a folder and never through a link in its place.
constexpr int kSubfolderOpenFlags =
    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether `name` in `dirFd` is a folder itself, not a link to one: asked
// of an entry the listing did not type, from the attributes the client
// holds where statx is there.
bool IsFolderItself(int dirFd, const char* name) {
#if defined(__linux__) && defined(STATX_TYPE)
  struct statx typed;
  if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE,
            &typed) == 0) {
    return S_ISDIR(typed.stx_mode);
  }
#endif
  struct stat info;
  return fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode);
}

bool IsDotOrDotDot(std::string_view name) {
  return name == "." || name == "..";
}

ListedType ListedTypeOf(unsigned char type) {
  switch (type) {
    case DT_REG: return ListedType::File;
    case DT_DIR: return ListedType::Directory;
    case DT_LNK:
    case DT_UNKNOWN: return ListedType::Unknown;
    default: return ListedType::Special;
  }
}

}  // namespace

struct FolderListing::Folder {
  DIR* dir = nullptr;
  EntryBlocks blocks;
  ListingScope scope = ListingScope::Scores;
  // What the entries' names begin with: the folder's own name from the top
  // of the tree and "/", or nothing for the top itself.
  std::string prefix;

  // Whether `entry` is handed out, and if so what it is.
  bool Admits(const Entry& entry, ListedMatch& match) const {
    match.isScore = IsScoreName(entry.name);
    if (scope == ListingScope::Scores) {
      match.isFolder = false;
      return match.isScore;
    }
    if (IsDotOrDotDot(entry.name)) return false;
    match.isFolder =
        entry.type == DT_DIR ||
        (entry.type == DT_UNKNOWN &&
         IsFolderItself(dirfd(dir), std::string(entry.name).c_str()));
    return match.isScore || match.isFolder;
  }
};

namespace {

std::optional<FolderIdentity> IdentityOf(DIR* dir) {
  struct stat info;
  if (fstat(dirfd(dir), &info) != 0) return std::nullopt;
  return FolderIdentity{.volume = static_cast<std::uint64_t>(info.st_dev),
                        .file = static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

FolderListing::FolderListing(const NativeName& dir, ListingScope scope)
    : folder_(std::make_unique<Folder>()) {
  folder_->scope = scope;
  folder_->dir = opendir(dir.Units().c_str());
  if (!folder_->dir) {
    startError_ = errno;
    start_ = StartOf(startError_);
    return;
  }
  start_ = ListingStart::Listed;
  if (scope == ListingScope::ScoresAndFolders) {
    identity_ = IdentityOf(folder_->dir);
  }
}

// A link found in the folder's place since it was listed (ELOOP) leads
// elsewhere, and is no folder of this tree.
FolderListing::FolderListing(const FolderListing& top,
                             const ListedMatch& folder)
    : folder_(std::make_unique<Folder>()) {
  folder_->scope = ListingScope::ScoresAndFolders;
  folder_->prefix = folder.units + "/";
  const int fd = openat(dirfd(top.folder_->dir), folder.units.c_str(),
                        kSubfolderOpenFlags);
  if (fd >= 0) {
    folder_->dir = fdopendir(fd);
    if (!folder_->dir) {
      const int error = errno;
      close(fd);
      errno = error;
    }
  }
  if (!folder_->dir) {
    startError_ = errno;
    start_ = startError_ == ELOOP ? ListingStart::NoSuchFolder
                                  : StartOf(startError_);
    return;
  }
  start_ = ListingStart::Listed;
  identity_ = IdentityOf(folder_->dir);
}

FolderListing::~FolderListing() {
  if (folder_->dir) closedir(folder_->dir);
}

// The type comes with the entry, without a system call of its own.
bool FolderListing::NextOrError(ListedMatch& match, int& error) {
  error = 0;
  if (!folder_->dir) return false;
  for (;;) {
    Entry entry;
    if (!folder_->blocks.Next(folder_->dir, entry)) {
      error = errno;
      return false;
    }
    if (!folder_->Admits(entry, match)) continue;
    match.name.assign(folder_->prefix);
    match.name.append(entry.name);
    match.units.assign(match.name);
    match.type = ListedTypeOf(entry.type);
    return true;
  }
}

// Relative to the open folder: the same file as dir + "/" + name, found
// without walking the folder's path again for every match.
namespace {

MatchRead ReadListed(int dirFd, const ListedMatch& match,
                     std::span<unsigned char> buffer) {
  const char* name = match.units.c_str();
  switch (match.type) {
    case ListedType::File:
      return ReadListedFile(dirFd, name, buffer);
    case ListedType::Special:
      return kNotAFile;
    case ListedType::UnlistedFolder:
      return Failed(match.listingError);
    case ListedType::Directory:
      return ReadChecked(dirFd, name, buffer);
    case ListedType::Unknown:
      break;
  }
  return ReadUntyped(dirFd, name, buffer);
}

}  // namespace

// A system call that waits on no storage costs next to nothing here: the
// whole of a timed read is what the storage kept it waiting.
MatchRead FolderListing::Read(const ListedMatch& match,
                              std::span<unsigned char> buffer,
                              ReadTiming timing) const noexcept {
  const int dirFd = dirfd(folder_->dir);
  if (timing == ReadTiming::Untimed) return ReadListed(dirFd, match, buffer);
  const auto start = std::chrono::steady_clock::now();
  MatchRead read = ReadListed(dirFd, match, buffer);
  read.storageWait = std::chrono::steady_clock::now() - start;
  return read;
}

}  // namespace clefdex::platform
