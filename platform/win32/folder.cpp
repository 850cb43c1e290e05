// The search of a folder for "*.mus" on Windows and the read of a match.

#include "platform/win32/win32.h"

#include <algorithm>
#include <cwchar>

#include "platform/folder.h"
#include "platform/windows_path.h"

namespace clefdex::platform {

using namespace win32;

namespace win32 {

// The full path of `path` as the system resolves it ("\\.\CON" for
// "con.txt" where that is the console); empty where it cannot say.
std::wstring FullPathOf(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFullPathNameW(path.c_str(),
                                    static_cast<DWORD>(full.size()),
                                    full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

}  // namespace win32

namespace {

std::string ToAnsi(const wchar_t* text) { return FromUtf16(CP_ACP, text); }

// How a search's start that failed with `failure` went for the run: no
// name matches; the folder is missing, is no folder or has no valid name,
// or its share, its server or its drive's medium is not there, as a
// missing folder is not; or access is denied.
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

// The \\?\ form of the full path of `dir`, with a backslash at its end:
// the folder that the directory test examines, that is searched and that
// the matches are opened in, resolved once and the same for all three. A
// path in this form goes to the file system as it is, whereas Win32 path
// parsing drops the trailing blanks and dots of a name ("Song.mus " would
// open "Song.mus") and takes a reserved base name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, with any extension: "con.mus") for that device; it
// also lifts the limit of MAX_PATH characters (Naming Files, Paths, and
// Namespaces), which the search pattern would otherwise pass first. The
// full path is GetFullPathNameW's of the folder's own name (see
// FolderToResolve): the trailing blanks and dots of "Scores " or "Scores."
// are dropped there, as the system drops them from any name it is given,
// so the folder searched is the "Scores" that the test found; "." and ".."
// are resolved, and "C:" is the root of C:, as the search pattern "C:\*.mus"
// reads it. A \\?\ or \??\ path is already what the system takes.
std::wstring MatchFolder(const std::wstring& dir) {
  if (IsVerbatimPath(dir)) return VerbatimFolder(dir);
  const std::wstring full = FullPathOf(FolderToResolve(dir));
  return full.empty() ? dir + L"\\" : VerbatimFolder(full);
}

MatchRead Failed(DWORD error) {
  return {.result = MatchRead::Result::Failed, .error = static_cast<int>(error)};
}

// Reads from the start of the file until the buffer is full or a read
// gives no byte, however few each read brings.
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

}  // namespace

// The folder tested is the folder that ScoreFolder would search.
bool IsDirectory(const NativeName& path) {
  DWORD attributes = GetFileAttributesW(MatchFolder(Wide(path)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

struct FolderListing::Folder {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW found{};
  bool pending = false;  // `found` holds a match not yet handed out
  std::wstring folder;   // MatchFolder of the directory
};

// The system matches the pattern: without regard to letter case, and
// against each entry's short name as well as its long one, so "*.mus" also
// finds "song.musx" (short name SONG~1.MUS). Every entry counts, whatever
// its attributes. The folder searched is the one that is read.
FolderListing::FolderListing(const NativeName& dir)
    : folder_(std::make_unique<Folder>()) {
  folder_->folder = MatchFolder(Wide(dir));
  const std::wstring pattern = folder_->folder + L"*.mus";
  folder_->find = FindFirstFileW(pattern.c_str(), &folder_->found);
  folder_->pending = folder_->find != INVALID_HANDLE_VALUE;
  if (folder_->pending) {
    start_ = ListingStart::Listed;
  } else {
    startError_ = static_cast<int>(GetLastError());
    start_ = ListingStartOf(static_cast<DWORD>(startError_));
  }
}

FolderListing::~FolderListing() {
  if (folder_->find != INVALID_HANDLE_VALUE) FindClose(folder_->find);
}

// A match is shown by its ANSI name, as FindFirstFileA gives it. Where the
// code page lacks one of the name's characters, that ANSI name is a best-fit
// look-alike (the Polish "Łódź" shows in code page 1252 as "Lódz"), and
// opening it could reach a different file that has that very name: every
// match is opened by its UTF-16 name instead.
bool FolderListing::Next(ListedMatch& match) {
  Folder& search = *folder_;
  if (search.find == INVALID_HANDLE_VALUE) return false;
  if (!search.pending && !FindNextFileW(search.find, &search.found)) {
    if (GetLastError() == ERROR_NO_MORE_FILES) return false;
    throw LastError();
  }
  search.pending = false;
  const wchar_t* name = search.found.cFileName;
  match.name = ToAnsi(name);
  match.units.assign(reinterpret_cast<const char*>(name),
                     std::wcslen(name) * sizeof(wchar_t));
  const DWORD attributes = search.found.dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    match.type = ListedType::Unknown;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    match.type = ListedType::Directory;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    match.type = ListedType::Special;
  } else {
    match.type = ListedType::File;
  }
  return true;
}

// What was opened decides, not the search's look at the name: a match that
// opens as no disk file (a device or a named pipe that took a score's
// place) is closed unread. Without FILE_FLAG_BACKUP_SEMANTICS a directory
// cannot be opened: a directory named like a score fails with "File access
// denied".
MatchRead FolderListing::Read(const ListedMatch& match,
                              std::span<unsigned char> buffer) const noexcept {
  if (match.type == ListedType::Special) {
    return {.result = MatchRead::Result::NotAFile};
  }
  wchar_t path[kMaxMatchPath];
  if (!MatchPath(folder_->folder, match.units, path)) {
    return Failed(ERROR_FILENAME_EXCED_RANGE);
  }
  UniqueHandle file(CreateFileW(path, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsOpen()) return Failed(GetLastError());
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
    return {.result = MatchRead::Result::NotAFile};
  }
  return ReadFromStart(file.Get(), buffer);
}

EInOutError ReadError(int error) {
  return ErrorFromCode(static_cast<DWORD>(error));
}

bool IsOutOfDescriptors(int error) {
  return error == ERROR_TOO_MANY_OPEN_FILES;
}

}  // namespace clefdex::platform
