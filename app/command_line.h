#pragma once

// The command line: the run's settings (RunSettings), how the parameters are
// sorted into them (ParseParams), and the usage and version texts.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_name.h"
#include "platform/process.h"

namespace clefdex {

class Output;

/// What one run does. An empty field means "not given" while parsing;
/// afterwards every field holds a value. The folder and the output keep,
/// beside their text, the native name of the parameter that gave them:
/// that name, never one made again from the text, reaches the system.
struct RunSettings {
  std::string Dir;       ///< the directory to search
  std::string TocFile;   ///< the output's name; "con" is the console
  std::string Template;  ///< the entry template
  platform::NativeName DirName;      ///< Dir as the system takes it
  platform::NativeName TocFileName;  ///< TocFile as the system takes it
  /// "--utf8": the table as Unix text (see Output::UseUnixText)
  bool Utf8 = false;
  /// "/s": the folders below Dir as well, the whole tree in one table
  bool Subfolders = false;
};

/// A parameter that draws a warning: a surplus one, which is ignored, or a
/// long switch that is none of the known ones, which allows no run.
struct ParseWarning {
  enum class Kind { ExtraParameter, UnknownSwitch };
  Kind kind;
  std::string parameter;  ///< the parameter's text
};

/// A text that the command line asks for in place of a run.
enum class ShownText { None, Usage, Version };

/// What the command line asks for: a run with `settings`; or, when there
/// are none, the end of the process with `exitStatus`, once the warnings
/// and the text shown are out. The warnings, in the parameters' order,
/// come first either way; every line on the messages is Unix text where
/// `unixText` ("--utf8").
struct ParseOutcome {
  std::optional<RunSettings> settings;
  std::vector<ParseWarning> warnings;
  ShownText shown = ShownText::None;
  bool unixText = false;
  int exitStatus = 0;
};

/// Whether the output name `name` is "con", in any letter case: the console.
inline bool NamesConsole(std::string_view name) {
  return name.size() == 3 && (name[0] | 0x20) == 'c' &&
         (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 'n';
}

/// Tells whether a path names an existing directory.
using DirectoryTest = std::function<bool(const platform::NativeName&)>;
/// Tells whether a path names anything that exists.
using PathTest = std::function<bool(const platform::NativeName&)>;

/// What a parameter that begins with "--" is: a switch, as a POSIX user
/// expects, or an output name like any other parameter, as on Windows.
/// Where long switches are taken, paths begin with "/" as well, so a path
/// that begins with "/t" is kept from the template switch.
enum class LongSwitches { Taken, OutputNames };

/// Sorts the parameters into directory, output name and template, in any
/// order, and fills in the defaults; it writes nothing. A surplus parameter
/// draws an "Extra parameter" warning and is ignored. A help switch ("/?"
/// or "-?", and "--help" where long switches are taken) asks for the usage
/// text instead and gives no settings: the run ends there with status 0.
/// So does "--version", where long switches are taken, with the version
/// line. A switch is told by the parameter's exact text: one whose text lost
/// a character to the code page ("-?" for "-\u0141") is an output name. The
/// directory test is made once on each parameter's native name. "/s" and
/// "-s" ask for the whole tree below the folder, wherever they stand (told
/// where the template switch is, after the directory test).
///
/// Where long switches are taken:
/// - every parameter that begins with "--" is a switch, whether or not a
///   directory has its name; "--utf8" asks for Unix text, for the table and
///   for every line on the messages, wherever it stands;
/// - every parameter that begins with one "-" is a switch too ("-h" is
///   "--help", "-s" and "-r" the whole tree), unless it is "-" alone, the
///   template switch ("-t..."), "-?" or an existing directory;
/// - a switch that is none of the known ones is an unknown switch: its
///   warning alone, no settings and exit status 1;
/// - "--" is no parameter: every parameter after it is a directory or an
///   output name, never a switch;
/// - a parameter that begins with "/t" and holds another "/" is a path, not
///   the template switch, where the part before its last "/" names an
///   existing directory ("/tmp/toc.txt"); "-t" always is the switch;
/// - "/s" is a path, not the switch, where `exists` finds one of that name;
///   "-s", "-r" and "--recursive" always are the switch.
ParseOutcome ParseParams(const std::vector<platform::Parameter>& params,
                         const DirectoryTest& isDirectory,
                         LongSwitches longSwitches,
                         const PathTest& exists = {});

/// Writes on `messages` what `outcome` has to say: each warning ("Extra
/// parameter: " and the parameter; "Unknown switch: " and the switch, then
/// where help is found); then on `shown` the usage text or the version line
/// it asks for.
void WriteParseMessages(const ParseOutcome& outcome, Output& messages,
                        Output& shown, LongSwitches longSwitches);

/// The same, with every line on `messages`.
inline void WriteParseMessages(const ParseOutcome& outcome, Output& messages,
                               LongSwitches longSwitches) {
  WriteParseMessages(outcome, messages, messages, longSwitches);
}

/// Prints the usage text on `messages`; where long switches are taken, with
/// them listed after it.
void ShowUsage(Output& messages, LongSwitches longSwitches);

/// Prints "clefdex" and the version number, one line, on `messages`.
void ShowVersion(Output& messages);

}  // namespace clefdex
