// The Windows rules for the forms of a path, as pure text.

#include "platform/windows_path.h"

#include <algorithm>

namespace clefdex::platform {

namespace {

// Judges paths by their spelling alone: nothing here asks the system or keeps state, so the calls
// may come in any order. The prefixes below sort a path into verbatim, device or share form, which
// decides how a folder is rewritten and whether a name is a port or the console. Stream names and
// paths without them are cut at one and the same colon. File identities are compared by id first,
// and only then by final path with the stream cut off.
constexpr std::wstring_view kVerbatim = L"\\\\?\\";
constexpr std::wstring_view kObjectRoot = L"\\??\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";
constexpr std::wstring_view kShare = L"\\\\";
constexpr std::wstring_view kVerbatimShare = L"\\\\?\\UNC\\";

// Only A to Z change, by the 32 between the ASCII cases, so the result depends on no locale and
// other letters must match exactly.
wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c + 32 : c; }

// Compares ASCII without regard to letter case.
bool SameLetters(std::wstring_view text, std::wstring_view ascii) {
  if (text.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Lower(text[i]) != Lower(ascii[i])) return false;
  }
  return true;
}

bool IsDigits(std::wstring_view text) {
  if (text.empty()) return false;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

// The superscript digits of ISO 8859-1, which Windows takes as digits of a
// COM or LPT name ("COM\u00B9"): U+00B9, U+00B2 and U+00B3.
bool IsSuperscriptDigit(std::wstring_view text) {
  return text.size() == 1 &&
         (text[0] == L'\u00B9' || text[0] == L'\u00B2' || text[0] == L'\u00B3');
}

// COM and LPT with a number, and their aliases PRN and AUX: the
// communications resources (Communications Resource Handles, Naming Files).
bool IsCommName(std::wstring_view device) {
  if (SameLetters(device, L"prn") || SameLetters(device, L"aux")) return true;
  // Three letters and at least one unit of number: "com" alone is no port, and the substr(3) below
  // would throw on a text shorter than three.
  if (device.size() < 4) return false;
  const std::wstring_view kind = device.substr(0, 3);
  const std::wstring_view number = device.substr(3);
  return (SameLetters(kind, L"com") || SameLetters(kind, L"lpt")) &&
         (IsDigits(number) || IsSuperscriptDigit(number));
}

std::wstring WithBackslash(std::wstring path) {
  if (!path.ends_with(L'\\')) path.push_back(L'\\');
  return path;
}

// Where the stream part of `path` begins: the first colon of its last
// part, or npos. A drive's colon is no stream's.
std::size_t StreamColon(std::wstring_view path) {
  // In "C:\x\toc.txt:log" the last separator is at 4, so the search starts at 5 and finds the
  // colon at 12.
  const std::size_t separator = path.find_last_of(L"\\/");
  std::size_t start = separator == std::wstring_view::npos ? 0 : separator + 1;
  if (separator == std::wstring_view::npos && path.size() >= 2 &&
      path[1] == L':') {
    start = 2;  // "C:toc.txt", a path relative to a drive
  }
  return path.find(L':', start);
}

}  // namespace

bool IsVerbatimPath(std::wstring_view path) {
  return path.starts_with(kVerbatim) || path.starts_with(kObjectRoot);
}

std::wstring VerbatimFolder(std::wstring_view path) {
  std::wstring folder(kVerbatim);
  // Tested before the share, whose two backslashes also begin "\\?\" and "\\.\". All three
  // prefixes here are four units long, so one length cuts off any of them.
  if (IsVerbatimPath(path) || path.starts_with(kDevice)) {
    folder.append(path.substr(kVerbatim.size()));
  } else if (path.starts_with(kShare)) {
    folder = kVerbatimShare;
    folder.append(path.substr(kShare.size()));
  } else {
    folder.append(path);
  }
  return WithBackslash(std::move(folder));
}

std::wstring FolderToResolve(std::wstring_view dir) {
  // "C:" alone would resolve to the current folder of that drive, not to its root.
  const bool bareDrive = dir.size() == 2 && dir[1] == L':';
  std::wstring name(dir);
  if (bareDrive) name.push_back(L'\\');
  return name;
}

std::wstring StreamOf(std::wstring_view path) {
  const std::size_t colon = StreamColon(path);
  if (colon == std::wstring_view::npos) return {};
  std::wstring stream;
  // Lowered before the suffix is tested, so that "$DATA" is found in any letter case.
  // "toc.txt::$DATA" leaves ":$data" here, which is then cut to the empty name.
  for (wchar_t c : path.substr(colon + 1)) stream.push_back(Lower(c));
  constexpr std::wstring_view kDataType = L":$data";
  if (stream.ends_with(kDataType)) {
    stream.resize(stream.size() - kDataType.size());
  }
  return stream;
}

std::wstring WithoutStream(std::wstring_view path) {
  // Without a colon the count is npos, and substr returns the whole path.
  return std::wstring(path.substr(0, StreamColon(path)));
}

bool HasNoId(const FileIdentity& identity) {
  for (unsigned char byte : identity.id) {
    if (byte != 0) return false;
  }
  return true;
}

bool IsSameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.volume != b.volume) return false;
  // Ids count only when both are real: two zero ids are equal, and would make one file of all
  // those without an id on a volume.
  if (!HasNoId(a) && !HasNoId(b)) return a.id == b.id;
  return !a.finalPath.empty() &&
         WithoutStream(a.finalPath) == WithoutStream(b.finalPath);
}

// Whether `path` begins with the folder "pipe", followed by a name.
bool InPipeFolder(std::wstring_view path) {
  constexpr std::size_t kFolder = 4;
  return path.size() > kFolder + 1 && path[kFolder] == L'\\' &&
         SameLetters(path.substr(0, kFolder), L"pipe");
}

DevicePath DevicePathOf(std::wstring_view fullPath) {
  if (fullPath.starts_with(kVerbatim)) {
    const std::wstring_view device = fullPath.substr(kVerbatim.size());
    if (InPipeFolder(device)) return DevicePath::Pipe;
    return IsCommName(device) ? DevicePath::CommPort : DevicePath::None;
  }
  if (!fullPath.starts_with(kDevice)) {
    if (!fullPath.starts_with(kShare)) return DevicePath::None;
    const std::wstring_view share = fullPath.substr(kShare.size());
    const std::size_t server = share.find(L'\\');
    return server != 0 && server != std::wstring_view::npos &&
                   InPipeFolder(share.substr(server + 1))
               ? DevicePath::Pipe
               : DevicePath::None;
  }
  const std::wstring_view device = fullPath.substr(kDevice.size());
  if (InPipeFolder(device)) return DevicePath::Pipe;
  if (IsCommName(device)) return DevicePath::CommPort;
  if (SameLetters(device, L"con") || SameLetters(device, L"conout$")) {
    return DevicePath::Console;
  }
  return DevicePath::None;
}

bool NamesDiskFile(std::wstring_view substituteName) {
  if (!substituteName.starts_with(L'\\')) return true;
  constexpr std::wstring_view kObjects = L"\\??\\";
  if (!substituteName.starts_with(kObjects)) return false;
  const std::wstring_view rest = substituteName.substr(kObjects.size());
  // Setting bit 0x20 folds ASCII case: "C" (0x43) becomes "c" (0x63). The size is tested first, so
  // no index passes the end.
  const bool drive = rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\' &&
                     ((rest[0] | 0x20) >= L'a' && (rest[0] | 0x20) <= L'z');
  auto startsWithNoCase = [&](std::wstring_view prefix) {
    if (rest.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      // Both sides are folded, as the bit changes more than letters: a backslash, 0x5C, becomes
      // 0x7C.
      if ((rest[i] | 0x20) != (prefix[i] | 0x20)) return false;
    }
    return true;
  };
  return drive || startsWithNoCase(L"UNC\\") || startsWithNoCase(L"Volume{");
}

namespace {

// Where the part of a "\\?\" path that ".." never leaves ends: after
// "\\?\C:\", "\\?\UNC\server\share\" or "\\?\Volume{...}\".
std::size_t VerbatimRootLength(std::wstring_view path) {
  if (!path.starts_with(kVerbatim)) return 0;
  std::size_t parts =
      SameLetters(path.substr(kVerbatim.size(), 4), L"unc\\") ? 3 : 1;
  std::size_t end = kVerbatim.size();
  while (parts-- > 0) {
    const std::size_t separator = path.find(L'\\', end);
    if (separator == std::wstring_view::npos) return path.size();
    end = separator + 1;
  }
  return end;
}

// A path being built in a buffer of the caller's, with room kept for the
// zero that ends it.
class PathBuffer {
 public:
  PathBuffer(std::span<wchar_t> units, std::size_t length)
      : units_(units), length_(length) {}

  std::size_t Length() const { return length_; }
  std::wstring_view View() const { return {units_.data(), length_}; }
  bool EndsWithSeparator() const {
    return length_ > 0 && units_[length_ - 1] == L'\\';
  }
  void Cut(std::size_t length) { length_ = length; }

  bool Append(std::wstring_view text) {
    if (length_ + text.size() >= units_.size()) return false;
    std::copy(text.begin(), text.end(), units_.begin() + length_);
    length_ += text.size();
    return true;
  }

  // A part of a path, after a separator unless it begins the path.
  bool AppendPart(std::wstring_view part) {
    return (length_ == 0 || EndsWithSeparator() || Append(L"\\")) &&
           Append(part);
  }

  void EndWithZero() { units_[length_] = L'\0'; }

 private:
  std::span<wchar_t> units_;
  std::size_t length_;
};

// Drops the last part of `path`, never what lies within its first `root`
// units.
void DropLastPart(PathBuffer& path, std::size_t root) {
  if (path.Length() <= root) return;
  std::wstring_view kept = path.View();
  if (path.EndsWithSeparator()) kept.remove_suffix(1);
  path.Cut(std::max(root, kept.find_last_of(L'\\') + 1));
}

// Takes the relative `target` from the folder of the link in `path`, part
// by part.
bool AppendRelative(PathBuffer& path, std::wstring_view target) {
  const std::size_t root = VerbatimRootLength(path.View());
  const std::size_t folderEnd = path.View().find_last_of(L'\\');
  path.Cut(folderEnd == std::wstring_view::npos ? 0 : folderEnd + 1);
  for (std::size_t start = 0; start <= target.size();) {
    const std::size_t end = std::min(target.find(L'\\', start), target.size());
    const std::wstring_view part = target.substr(start, end - start);
    start = end + 1;
    if (part == L"..") {
      DropLastPart(path, root);
    } else if (!part.empty() && part != L"." && !path.AppendPart(part)) {
      return false;
    }
  }
  if (path.Length() > root && path.EndsWithSeparator()) {
    path.Cut(path.Length() - 1);
  }
  return true;
}

}  // namespace

bool FollowLinkPath(std::span<wchar_t> path, std::size_t& length,
                    std::wstring_view target) {
  if (path.empty()) return false;
  PathBuffer followed(path, length);
  bool fits;
  if (target.starts_with(kObjectRoot)) {
    followed.Cut(0);
    fits = followed.Append(kVerbatim) &&
           followed.Append(target.substr(kObjectRoot.size()));
  } else {
    fits = AppendRelative(followed, target);
  }
  if (!fits) return false;
  followed.EndWithZero();
  length = followed.Length();
  return true;
}

}  // namespace clefdex::platform
