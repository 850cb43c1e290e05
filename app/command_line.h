#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clefdex {

class Output;

/// What one run does. An empty field means "not given" while parsing;
/// afterwards every field holds a value.
struct RunSettings {
  std::string Dir;       ///< the directory to search
  std::string TocFile;   ///< the output's name; "con" is the console
  std::string Template;  ///< the entry template
};

/// Whether the output name `name` is "con", in any letter case: the console.
inline bool NamesConsole(std::string_view name) {
  return name.size() == 3 && (name[0] | 0x20) == 'c' &&
         (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 'n';
}

/// Tells whether a path names an existing directory.
using DirectoryTest = std::function<bool(const std::string&)>;

/// What "--help", "--version" and "--" are: switches, as a POSIX user
/// expects, or output names like any other parameter, as on Windows.
enum class LongSwitches { Taken, OutputNames };

/// Sorts the parameters into directory, output name and template, in any
/// order, and fills in the defaults. A surplus parameter draws an
/// "Extra parameter: " line on `messages` and is ignored. A help switch
/// ("/?" or "-?", and "--help" where long switches are taken) prints the
/// usage text instead and gives no settings: the run ends there with status
/// 0. So does "--version", where long switches are taken, with the version
/// line. There "--" is no parameter either: every parameter after it is a
/// directory or an output name, never a switch.
std::optional<RunSettings> ParseParams(const std::vector<std::string>& params,
                                       const DirectoryTest& isDirectory,
                                       Output& messages,
                                       LongSwitches longSwitches);

/// Prints the usage text on `messages`.
void ShowUsage(Output& messages);

/// Prints "clefdex" and the version number, one line, on `messages`.
void ShowVersion(Output& messages);

}  // namespace clefdex
