#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace clefdex::platform {

// The Windows rules for the forms of a path (Naming Files, Paths, and
// Namespaces), as pure text: the Windows platform layer asks the system
// for a full path and decides here what to do with it.

/// Whether `path` goes to the file system as it is: it begins with "\\?\",
/// or with "\??\", the object manager's own name for the same root. Such a
/// path is never made full: GetFullPathNameW would take "\??\C:\x" for a
/// path from the root of the current drive.
bool IsVerbatimPath(std::wstring_view path);

/// The "\\?\" form of a folder, with a backslash at its end: `path` is
/// either verbatim (IsVerbatimPath) or a full path as GetFullPathNameW gives
/// it. A device path "\\.\" becomes "\\?\", a share "\\server\share"
/// becomes "\\?\UNC\server\share", a drive path "C:\x" becomes "\\?\C:\x",
/// and "\??\" is written "\\?\". The Windows layer tests, searches and
/// reads a folder in this one form, each match under its own name: in it
/// the system drops no trailing blank or dot and takes no reserved name for
/// a device, and no MAX_PATH applies.
std::wstring VerbatimFolder(std::wstring_view path);

/// What GetFullPathNameW is given for the folder `dir` (not verbatim): the
/// name itself, with no separator added, so that the trailing blanks and
/// dots of its last part are dropped as for any name ("Scores " and
/// "Scores." are "Scores"), and the very folder so found is both tested
/// and searched; but "C:\" for a bare drive "C:", its root, as the search
/// pattern "C:\*.mus" reads it.
std::wstring FolderToResolve(std::wstring_view dir);

/// What a full path (as GetFullPathNameW gives it) names, as far as an
/// output must be opened differently for it.
enum class DevicePath {
  /// A file, or a device opened as any name is (a printer, "NUL",
  /// "\\.\C:\x\toc.txt", which is a file): what opens tells which.
  None,
  Console,  ///< "\\.\CON" or "\\.\CONOUT$": the console's screen
  /// A communications resource, which allows one open handle alone and
  /// exists or not (Communications Resource Handles): "COM" or "LPT" and a
  /// number (its digits, or one of the superscripts U+00B9, U+00B2, U+00B3
  /// that Windows takes as digits there), or the aliases "PRN" and "AUX",
  /// after "\\.\" or "\\?\" (the system's own links to the devices).
  CommPort,
  /// A named pipe, whose every open takes one of the instances its server
  /// made: "pipe\" and a name after "\\.\" or "\\?\", or a server's pipe,
  /// "\\server\pipe\name".
  Pipe,
};

/// Which device, if any, the full path `fullPath` names. Letter case does
/// not count; a reserved name given otherwise ("con.txt", "CON:", "CON ",
/// "lpt1.txt") is a device exactly when GetFullPathNameW has made it
/// "\\.\CON" or "\\.\LPT1". Under "\\?\" the console is no name of its own.
DevicePath DevicePathOf(std::wstring_view fullPath);

/// The name of the data stream that `path` names, in lower case: what
/// follows the first colon of its last part ("toc.txt:log" names "log",
/// "toc.txt:log:$DATA" names "log"); empty for a file's own, unnamed stream
/// ("toc.txt", "toc.txt::$DATA"). A drive's colon is no stream's.
std::wstring StreamOf(std::wstring_view path);

/// Whether a symbolic link's or junction's target, as its reparse point
/// holds it (the substitute name), names a file on a disk or a share: a
/// relative name, a drive's path ("\\??\\C:\\..."), a share's
/// ("\\??\\UNC\\...") or a volume's ("\\??\\Volume{...}\\..."); not a
/// named pipe ("\\??\\pipe\\..."), a device ("\\??\\COM1",
/// "\\Device\\...") or anything else the object manager names.
bool NamesDiskFile(std::wstring_view substituteName);

/// Replaces `path`, the "\\?\" path of a symbolic link or junction held in
/// its first `length` units, with the path that the link's substitute name
/// `target` leads to (one that NamesDiskFile takes), ended by a zero:
/// "\??\" is written "\\?\"; a relative name is taken from the link's
/// folder, each "." and ".." resolved as the system resolves a relative
/// link's, never above the root of the link's drive, share or volume.
/// Allocates nothing; false, and `path` left unusable, where the result
/// with its zero does not fit in `path`.
bool FollowLinkPath(std::span<wchar_t> path, std::size_t& length,
                    std::wstring_view target);

/// What a look at one name, without following it, finds there.
enum class LinkLook {
  NoLink,     ///< no symbolic link or junction, or none that could be read
  ToDisk,     ///< a link whose target NamesDiskFile takes, left in `target`
  Elsewhere,  ///< a link to a pipe, a device, or a special file of WSL
};

/// The most reparse points the system follows in one name; past them an
/// open fails (ERROR_CANT_RESOLVE_FILENAME).
inline constexpr int kMaxLinksFollowed = 63;

/// Whether the name in `path` (its first `length` units, ended by a zero)
/// leads, through however many links, to no file of a disk or a share:
/// `look(name, target)` looks at each name of the chain in turn without
/// following it (FollowLinkPath gives the next). A chain longer than the
/// system follows, or a target too long to follow, is left to the open to
/// refuse. `path` is used up; nothing is allocated.
template <class Look>
bool LinkChainLeadsElsewhere(std::span<wchar_t> path, std::size_t length,
                             Look look) {
  for (int link = 0; link < kMaxLinksFollowed; ++link) {
    std::wstring_view target;
    switch (look(static_cast<const wchar_t*>(path.data()), target)) {
      case LinkLook::NoLink:
        return false;
      case LinkLook::Elsewhere:
        return true;
      case LinkLook::ToDisk:
        if (!FollowLinkPath(path, length, target)) return false;
        break;
    }
  }
  return false;
}

/// `path` without the stream it names, if any: the path of the file whose
/// stream it is ("toc.txt:log" and "toc.txt::$DATA" are "toc.txt").
std::wstring WithoutStream(std::wstring_view path);

/// What the system tells of an open file to know it by: its volume's
/// serial number, its file id (all zero where the file system gives none,
/// as some WebDAV and SMB servers do), and its final path
/// (GetFinalPathNameByHandleW; empty where it was not asked or not given).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::array<unsigned char, 16> id{};
  std::wstring finalPath;
};

/// Whether the file's id is all zero, which is no id at all.
bool HasNoId(const FileIdentity& identity);

/// Whether two identities are one file (whichever of its streams): the same
/// volume and the same id; where either has no id, the same final path,
/// letter for letter and without its stream. A file with neither is known
/// as no other.
bool IsSameFile(const FileIdentity& a, const FileIdentity& b);

}  // namespace clefdex::platform
