#pragma once

// The splitting of a Windows command line into its parameters, as pure
// text: built on every platform, so that the unit tests check it natively.

#include <string>
#include <string_view>
#include <vector>

namespace clefdex::platform {

/// Splits a raw command line, as Windows hands it to a process in UTF-16,
/// into the parameters after the program's own name.
///
/// Units 1 to 32 separate parameters. A pair of double quotes (U+0022) at
/// the start of a parameter is skipped, so an empty quoted parameter
/// vanishes. Double quotes are dropped wherever they stand, and blanks
/// between an opening and a closing quote belong to the parameter; a quote
/// never closed groups everything to the end of the line. A backslash is an
/// ordinary character (it escapes nothing), and so is every other unit, a
/// look-alike of a quote or a blank included. The first token, the
/// program's name, is read by the same rules and passed over. Tokens are
/// kept whole, however long.
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

}  // namespace clefdex::platform
