#pragma once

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
  None,     ///< a file (or a folder) of a file system
  Console,  ///< "\\.\CON" or "\\.\CONOUT$": the console's screen
  /// A communications resource, which allows one open handle alone and
  /// exists or not (Communications Resource Handles): "COM" or "LPT" and a
  /// number (its digits, or one of the superscripts U+00B9, U+00B2, U+00B3
  /// that Windows takes as digits there), or the aliases "PRN" and "AUX",
  /// after "\\.\" or "\\?\" (the system's own links to the devices).
  CommPort,
  Other,  ///< any other device: a printer, a named pipe, "NUL"
};

/// Which device, if any, the full path `fullPath` names. Letter case does
/// not count; a reserved name given otherwise ("con.txt", "CON:", "CON ",
/// "lpt1.txt") is a device exactly when GetFullPathNameW has made it
/// "\\.\CON" or "\\.\LPT1". Under "\\?\", the communications resources
/// alone are told; every other such path is None.
DevicePath DevicePathOf(std::wstring_view fullPath);

/// The name of the data stream that `path` names, in lower case: what
/// follows the first colon of its last part ("toc.txt:log" names "log",
/// "toc.txt:log:$DATA" names "log"); empty for a file's own, unnamed stream
/// ("toc.txt", "toc.txt::$DATA"). A drive's colon is no stream's.
std::wstring StreamOf(std::wstring_view path);

}  // namespace clefdex::platform
