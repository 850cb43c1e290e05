// The search of a folder for "*.mus" on Windows and the read of a match.

#include "platform/win32/win32.h"

#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <limits>

#include "platform/folder.h"
#include "platform/score_name.h"
#include "platform/windows_listing.h"
#include "platform/windows_path.h"

namespace clefdex::platform {

using namespace win32;

namespace win32 {

std::wstring FullPathOf(const std::wstring& path) {
  return GrownPath([&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
  });
}

}  // namespace win32

namespace {

// What the system said of a search's start that failed with `failure`.
ListingStart ListingStartOf(DWORD failure) {
  switch (failure) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
      return ListingStart::NothingMatches;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
      return ListingStart::NoSuchFolder;
    case ERROR_ACCESS_DENIED:
      return ListingStart::Denied;
    default:
      return ListingStart::Failed;
  }
}

// The longest path of a match that is opened: the system's own limit for
// a \\?\ path.
constexpr std::size_t kMaxMatchPath = 32768;

// `folder` and then the UTF-16 units of a match's name, ended by a zero,
// into `path`, with nothing allocated; false when they do not fit.
bool MatchPath(const std::wstring& folder, const std::string& units,
               wchar_t (&path)[kMaxMatchPath]) {
  const std::size_t nameLength = units.size() / sizeof(wchar_t);
  if (folder.size() + nameLength + 1 > kMaxMatchPath) return false;
  std::copy(folder.begin(), folder.end(), path);
  std::memcpy(path + folder.size(), units.data(), nameLength * sizeof(wchar_t));
  path[folder.size() + nameLength] = L'\0';
  return true;
}

// The folder that is tested, searched and read in, resolved once: its full
// path in the \\?\ form, in which the system drops no trailing blank or dot
// of a match ("Song.mus "), takes no reserved name ("con.mus") for a device
// and has no MAX_PATH. The folder's own name is resolved as any name is
// (see FolderToResolve): "Scores " is the "Scores" that the test found.
std::wstring MatchFolder(const std::wstring& dir) {
  if (IsVerbatimPath(dir)) return VerbatimFolder(dir);
  const std::wstring full = FullPathOf(FolderToResolve(dir));
  return full.empty() ? dir + L"\\" : VerbatimFolder(full);
}

MatchRead Failed(DWORD error) {
  return {.result = MatchRead::Result::Failed,
          .error = static_cast<int>(error)};
}

// What a call that waits on no storage costs this process: the least of
// the first few timed, each a question of an open file's handle flags.
// Next to nothing on Windows; under Wine a round trip to its server, as
// an open and a read each make besides what the storage keeps them.
std::chrono::nanoseconds OwnCallCost(HANDLE file) {
  constexpr int kTimings = 8;
  static std::atomic<int> timings{0};
  static std::atomic<std::chrono::nanoseconds::rep> least{
      std::numeric_limits<std::chrono::nanoseconds::rep>::max()};
  if (timings.load(std::memory_order_relaxed) < kTimings) {
    timings.fetch_add(1, std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    DWORD flags = 0;
    GetHandleInformation(file, &flags);
    const std::chrono::nanoseconds took =
        std::chrono::steady_clock::now() - start;
    auto seen = least.load(std::memory_order_relaxed);
    while (took.count() < seen &&
           !least.compare_exchange_weak(seen, took.count(),
                                        std::memory_order_relaxed)) {
    }
  }
  return std::chrono::nanoseconds(least.load(std::memory_order_relaxed));
}

// The clock of a read timed, which reads nothing for one untimed: the
// open's time and the read's, less what the system's own two calls cost.
class ReadClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit ReadClock(ReadTiming timing)
      : timed_(timing == ReadTiming::Timed), openStart_(Now()) {}

  void Opened() { opened_ = Now(); }
  void ReadStarts() { readStart_ = Now(); }

  std::chrono::nanoseconds WaitBeyondTheSystem(HANDLE file) const {
    if (!timed_) return {};
    const std::chrono::nanoseconds calls =
        (opened_ - openStart_) + (Now() - readStart_);
    return std::max(std::chrono::nanoseconds{},
                    calls - 2 * OwnCallCost(file));
  }

 private:
  TimePoint Now() const {
    return timed_ ? std::chrono::steady_clock::now() : TimePoint{};
  }

  bool timed_;
  TimePoint openStart_;
  TimePoint opened_;
  TimePoint readStart_;
};

MatchRead ReadFromStart(HANDLE file, std::span<unsigned char> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    DWORD count = 0;
    if (!ReadFile(file, buffer.data() + total,
                  static_cast<DWORD>(buffer.size() - total), &count, nullptr)) {
      return Failed(GetLastError());
    }
    if (count == 0) break;
    total += count;
  }
  return {.result = MatchRead::Result::Read, .count = total};
}

// The part of a symbolic link's or junction's reparse point that names its
// target (REPARSE_DATA_BUFFER, ntifs.h): the substitute name, within the
// path buffer that follows the fields of the tag's own kind.
struct LinkReparseData {
  ULONG tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteNameOffset;
  USHORT substituteNameLength;
  USHORT printNameOffset;
  USHORT printNameLength;
};

// Reads the reparse point at `path` into `data`, of
// MAXIMUM_REPARSE_DATA_BUFFER_SIZE bytes, and for a symbolic link or junction
// to a file of a disk or a share leaves in `target` where it leads (its
// substitute name, within `data`). Where it cannot be looked at, it counts
// as none: the open that follows tells why.
LinkLook LookAtReparsePoint(const wchar_t* path, unsigned char* data,
                            std::wstring_view& target) {
  UniqueHandle link(OpenOutsideName(
      path, 0, kShareAll, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
  if (!link.IsOpen()) return LinkLook::NoLink;
  DWORD size = 0;
  if (!DeviceIoControl(link.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data,
                       MAXIMUM_REPARSE_DATA_BUFFER_SIZE, &size, nullptr) ||
      size < sizeof(ULONG)) {
    return LinkLook::NoLink;
  }
  ULONG tag;
  std::memcpy(&tag, data, sizeof tag);
  // A special file of WSL at a link's end is no file, as when listed; its
  // reparse point may hold no data beyond the tag.
  if (ListedTypeOf(FILE_ATTRIBUTE_REPARSE_POINT, tag) == ListedType::Special) {
    return LinkLook::Elsewhere;
  }
  if (size < sizeof(LinkReparseData)) return LinkLook::NoLink;
  const auto* reparse = reinterpret_cast<const LinkReparseData*>(data);
  // A symbolic link's path buffer follows a flags field; a junction's
  // follows the offsets directly.
  std::size_t pathBuffer = sizeof(LinkReparseData);
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    pathBuffer += sizeof(ULONG);
  } else if (tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return LinkLook::NoLink;
  }
  const std::size_t start = pathBuffer + reparse->substituteNameOffset;
  if (start + reparse->substituteNameLength > size) {
    return LinkLook::Elsewhere;
  }
  target = std::wstring_view(reinterpret_cast<const wchar_t*>(data + start),
                             reparse->substituteNameLength / sizeof(wchar_t));
  return NamesDiskFile(target) ? LinkLook::ToDisk : LinkLook::Elsewhere;
}

// Whether `path` is a symbolic link or junction that leads, through
// however many links, to no file of a disk or a share (a named pipe, a
// device): each link looked at without following it, as opening a pipe
// takes an instance from its server. `path` holds each link's path in turn
// and is used up. Allocates nothing, and takes no second path's room on a
// reader's small stack.
bool LinksElsewhere(wchar_t (&path)[kMaxMatchPath]) {
  alignas(ULONG) unsigned char data[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  return LinkChainLeadsElsewhere(
      path, std::wcslen(path),
      [&](const wchar_t* name, std::wstring_view& target) {
        return LookAtReparsePoint(name, data, target);
      });
}

}  // namespace

namespace {

bool IsDotOrDotDot(std::wstring_view name) {
  return name == L"." || name == L"..";
}

// Whether a link or junction at the end of a path is followed.
enum class LastStep { Followed, AsItself };

// What a folder is, as its handle tells: its attributes and identity, and
// the tag of its reparse point where it has one.
struct FolderFacts {
  BY_HANDLE_FILE_INFORMATION information{};
  ULONG reparseTag = 0;
};

// The folder `path` names, opened for what it is. A subfolder of a tree is
// opened as itself (a junction or symbolic link in its place is not
// followed); the folder named on the command line is the one it leads to.
std::optional<FolderFacts> FolderFactsOf(const std::wstring& path,
                                         LastStep lastStep, DWORD& failure) {
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS |
      (lastStep == LastStep::AsItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  UniqueHandle folder(OpenOutsideName(path.c_str(), FILE_READ_ATTRIBUTES,
                                      kShareAll, OPEN_EXISTING, flags));
  FolderFacts facts;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!folder.IsOpen() ||
      !GetFileInformationByHandle(folder.Get(), &facts.information) ||
      ((facts.information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
       !GetFileInformationByHandleEx(folder.Get(), FileAttributeTagInfo, &tag,
                                     sizeof tag))) {
    failure = GetLastError();
    return std::nullopt;
  }
  facts.reparseTag = tag.ReparseTag;
  return facts;
}

// Whether a folder with `attributes` and reparse tag `tag` is one to enter:
// a folder, and no symbolic link, junction or volume's mount point (a name
// for another place). A folder of a sync client, kept online, is one.
bool IsFolderToEnter(DWORD attributes, ULONG tag) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
         !IsReparseTagNameSurrogate(tag);
}

FolderIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return {.volume = information.dwVolumeSerialNumber,
          .file = (static_cast<std::uint64_t>(information.nFileIndexHigh)
                   << 32) |
                  information.nFileIndexLow};
}

// A file kept online only by a sync client is fetched when it is read,
// under some of their policies whole (CF_HYDRATION_POLICY_FULL), however
// few bytes are asked: one such read at a time, whatever thread makes it,
// so that a folder of them is never fetched scores at a time and the disk
// and the line are not filled at once. Reads of local files never wait
// for it.
SRWLOCK g_fetchOfFileKeptElsewhere = SRWLOCK_INIT;

class FetchTurn {
 public:
  explicit FetchTurn(bool keptElsewhere) : taken_(keptElsewhere) {
    if (taken_) AcquireSRWLockExclusive(&g_fetchOfFileKeptElsewhere);
  }
  ~FetchTurn() {
    if (taken_) ReleaseSRWLockExclusive(&g_fetchOfFileKeptElsewhere);
  }
  FetchTurn(const FetchTurn&) = delete;
  FetchTurn& operator=(const FetchTurn&) = delete;

 private:
  bool taken_;
};

}  // namespace

bool IsDirectory(const NativeName& path) {
  DWORD attributes = GetFileAttributesW(MatchFolder(Wide(path)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const NativeName& path) {
  if (GetFileAttributesW(MatchFolder(Wide(path)).c_str()) !=
      INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  const DWORD failure = GetLastError();
  return failure != ERROR_FILE_NOT_FOUND && failure != ERROR_PATH_NOT_FOUND;
}

struct FolderListing::Folder {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW found{};
  bool pending = false;  // `found` holds a match not yet handed out
  std::wstring folder;   // MatchFolder of the directory
  ListingScope scope = ListingScope::Scores;
  // What the entries' names begin with: the folder's own name from the top
  // of the tree and a backslash, in the code page and as UTF-16 units;
  // nothing for the top itself.
  std::string namePrefix;
  std::string unitsPrefix;

  // The system matches the pattern "*.mus" without regard to letter case
  // and against each entry's short name too, so "*.mus" also finds
  // "song.musx" (short name SONG~1.MUS). Every entry counts, whatever its
  // attributes. The whole folder is listed, so each query asks for a large
  // buffer of entries: a share then answers a large folder in fewer round
  // trips. A tree's folder is listed whole ("*"), and its matches are told
  // by the same rule, on the long and the short name.
  void StartSearch() {
    const std::wstring pattern =
        folder + (scope == ListingScope::Scores ? L"*.mus" : L"*");
    find = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &found,
                            FindExSearchNameMatch, nullptr,
                            FIND_FIRST_EX_LARGE_FETCH);
    pending = find != INVALID_HANDLE_VALUE;
  }

  // Starts the search and tells how it began; `error` gets the system's
  // error number where no match came.
  ListingStart Begin(int& error) {
    StartSearch();
    if (pending) return ListingStart::Listed;
    error = static_cast<int>(GetLastError());
    return ListingStartOf(static_cast<DWORD>(error));
  }

  // Whether the entry in `found` is handed out, and if so what it is.
  bool Admits(ListedMatch& match) const {
    if (scope == ListingScope::Scores) {
      match.isScore = true;
      match.isFolder = false;
      return true;
    }
    if (IsDotOrDotDot(found.cFileName)) return false;
    match.isScore =
        IsScoreName(found.cFileName) || IsScoreName(found.cAlternateFileName);
    match.isFolder = IsFolderToEnter(found.dwFileAttributes, found.dwReserved0);
    return match.isScore || match.isFolder;
  }
};

FolderListing::FolderListing(const NativeName& dir, ListingScope scope)
    : folder_(std::make_unique<Folder>()) {
  folder_->scope = scope;
  folder_->folder = MatchFolder(Wide(dir));
  if (scope == ListingScope::ScoresAndFolders) {
    DWORD failure = 0;
    // The searched folder's path ends with its separator, which a drive's
    // root keeps ("C:\\"): without it the path names the volume itself.
    std::wstring path = folder_->folder;
    if (path.size() > 1 && path.back() == L'\\' &&
        path[path.size() - 2] != L':') {
      path.pop_back();
    }
    if (const auto facts = FolderFactsOf(path, LastStep::Followed, failure)) {
      identity_ = IdentityOf(facts->information);
    }
  }
  start_ = folder_->Begin(startError_);
}

// The folder is looked at as itself before it is searched: a junction or
// link found in its place since it was listed is not entered.
FolderListing::FolderListing(const FolderListing& top,
                             const ListedMatch& folder)
    : folder_(std::make_unique<Folder>()) {
  folder_->scope = ListingScope::ScoresAndFolders;
  folder_->namePrefix = folder.name + "\\";
  const wchar_t separator = L'\\';
  folder_->unitsPrefix = folder.units;
  folder_->unitsPrefix.append(reinterpret_cast<const char*>(&separator),
                              sizeof separator);
  folder_->folder = top.folder_->folder;
  folder_->folder.append(
      reinterpret_cast<const wchar_t*>(folder.units.data()),
      folder.units.size() / sizeof(wchar_t));
  DWORD failure = 0;
  const auto facts =
      FolderFactsOf(folder_->folder, LastStep::AsItself, failure);
  if (!facts) {
    startError_ = static_cast<int>(failure);
    start_ = ListingStartOf(failure);
    return;
  }
  if (!IsFolderToEnter(facts->information.dwFileAttributes,
                       facts->reparseTag)) {
    start_ = ListingStart::NoSuchFolder;
    return;
  }
  identity_ = IdentityOf(facts->information);
  folder_->folder += L'\\';
  start_ = folder_->Begin(startError_);
}

FolderListing::~FolderListing() {
  if (folder_->find != INVALID_HANDLE_VALUE) FindClose(folder_->find);
}

// A match is shown by its ANSI name, as FindFirstFileA gives it, but read
// by its UTF-16 name: the ANSI name may be a look-alike ("Łódź" is "Lódz"
// in code page 1252) that names another file.
bool FolderListing::NextOrError(ListedMatch& match, int& error) {
  error = 0;
  Folder& search = *folder_;
  if (search.find == INVALID_HANDLE_VALUE) return false;
  for (;;) {
    if (!search.pending && !FindNextFileW(search.find, &search.found)) {
      const DWORD failure = GetLastError();
      if (failure != ERROR_NO_MORE_FILES) error = static_cast<int>(failure);
      return false;
    }
    search.pending = false;
    if (search.Admits(match)) break;
  }
  const wchar_t* name = search.found.cFileName;
  match.name = search.namePrefix;
  match.name += FromUtf16(CP_ACP, name);
  match.units = search.unitsPrefix;
  match.units.append(reinterpret_cast<const char*>(name),
                     std::wcslen(name) * sizeof(wchar_t));
  match.type = ListedTypeOf(search.found.dwFileAttributes,
                            search.found.dwReserved0);
  match.keptElsewhere = IsKeptElsewhere(search.found.dwFileAttributes);
  return true;
}

// What was opened decides: a match that opens as no disk file (a device or
// a named pipe in a score's place) is closed unread. A reparse point is
// looked at first, and a link to a pipe or a device is not followed: opening
// a pipe takes an instance from its server. Without
// FILE_FLAG_BACKUP_SEMANTICS a directory fails to open, as access denied.
// The score is shared with every other user, deleting included: a program
// that holds it open with DELETE access does not keep it from being read,
// and one that renames, deletes or replaces it meanwhile is not refused.
// A timed read says how long its open and its read of the bytes waited
// beyond the system's own cost of each (see ReadClock); the question of
// the handle's type between them is left out, as it asks the volume, not
// the file.
MatchRead FolderListing::Read(const ListedMatch& match,
                              std::span<unsigned char> buffer,
                              ReadTiming timing) const noexcept {
  if (match.type == ListedType::Special) {
    return {.result = MatchRead::Result::NotAFile};
  }
  if (match.type == ListedType::UnlistedFolder) {
    return Failed(static_cast<DWORD>(match.listingError));
  }
  wchar_t path[kMaxMatchPath];
  if (!MatchPath(folder_->folder, match.units, path)) {
    return Failed(ERROR_FILENAME_EXCED_RANGE);
  }
  if (match.type == ListedType::Unknown) {
    if (LinksElsewhere(path)) return {.result = MatchRead::Result::NotAFile};
    MatchPath(folder_->folder, match.units, path);
  }
  const FetchTurn turn(match.keptElsewhere);
  ReadClock clock(timing);
  UniqueHandle file(
      OpenOutsideName(path, GENERIC_READ, kShareAll, OPEN_EXISTING));
  if (!file.IsOpen()) return Failed(GetLastError());
  clock.Opened();
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
    return {.result = MatchRead::Result::NotAFile};
  }
  clock.ReadStarts();
  MatchRead read = ReadFromStart(file.Get(), buffer);
  read.storageWait = clock.WaitBeyondTheSystem(file.Get());
  return read;
}

EInOutError ReadError(int error) {
  return ErrorFromCode(static_cast<DWORD>(error));
}

// A process's handles have no limit of the kind POSIX sets on descriptors.
std::size_t OpenFileLimit() noexcept { return SIZE_MAX; }

bool IsOutOfDescriptors(int error) {
  return error == ERROR_TOO_MANY_OPEN_FILES;
}

}  // namespace clefdex::platform
