// The command line: ParseParams sorts the parameters into the run's settings,
// and the usage and version texts.

#include "app/command_line.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "app/run.h"
#include "io/output.h"
#include "platform/native_name.h"
#include "platform/process.h"

namespace clefdex {

namespace {

constexpr const char* kDefaultDir = ".";
constexpr const char* kDefaultTocFile = "con";
constexpr const char* kDefaultTemplate = "^f^i^t";

constexpr std::string_view kEndOfSwitches = "--";
constexpr std::string_view kHelpSwitch = "--help";
constexpr std::string_view kVersionSwitch = "--version";
constexpr std::string_view kUtf8Switch = "--utf8";
constexpr std::string_view kRecursiveSwitch = "--recursive";

using platform::Parameter;

// Whether the parameter is exactly `spelling`: its text must hold all of
// it, as "-?" standing for "-\u0141" does not.
bool Is(const Parameter& param, std::string_view spelling) {
  return param.exact && param.text == spelling;
}

// "/tmp/toc.txt": a path whose part before its last "/" is an existing
// directory. Where paths begin with "/", the "/t" of "/tmp", "/tank" or
// "/texts" is no template switch. Long switches are taken where a name is
// its bytes: the part's text is its name.
bool IsPathIntoDirectory(const std::string& param,
                         const DirectoryTest& isDirectory) {
  const std::size_t lastSlash = param.find_last_of('/');
  return lastSlash != 0 && lastSlash != std::string::npos &&
         isDirectory(platform::NativeNameOf(param.substr(0, lastSlash)));
}

// "/t" and "-t" are ASCII, which every code page holds as itself: the text
// begins with them exactly when the parameter does.
bool IsTemplateSwitch(const Parameter& param, LongSwitches longSwitches,
                      const DirectoryTest& isDirectory) {
  if (param.text.starts_with("-t")) return true;
  if (!param.text.starts_with("/t")) return false;
  return longSwitches != LongSwitches::Taken ||
         !IsPathIntoDirectory(param.text, isDirectory);
}

// "/s" and "-s", as in the system's own "dir /s"; where long switches are
// taken also "-r" and "--recursive", as POSIX tools spell it, and "/s" only
// where no such path exists.
bool IsSubfoldersSwitch(const Parameter& param, LongSwitches longSwitches,
                        const PathTest& exists) {
  if (Is(param, "-s")) return true;
  if (longSwitches != LongSwitches::Taken) return Is(param, "/s");
  if (Is(param, "-r") || Is(param, kRecursiveSwitch)) return true;
  return Is(param, "/s") && !(exists && exists(param.name));
}

bool IsHelpSwitch(const Parameter& param) {
  return Is(param, "/?") || Is(param, "-?");
}

// "--" ends the switches, as for any POSIX program: it is no parameter
// itself, and what follows is a directory or an output name.
bool IsEndOfSwitches(const Parameter& param, LongSwitches longSwitches) {
  return longSwitches == LongSwitches::Taken && Is(param, kEndOfSwitches);
}

bool IsLongSwitch(const Parameter& param, LongSwitches longSwitches) {
  return longSwitches == LongSwitches::Taken &&
         param.text.starts_with("--") && !IsEndOfSwitches(param, longSwitches);
}

bool IsUnknownSwitch(const Parameter& param) {
  return !Is(param, kHelpSwitch) && !Is(param, kVersionSwitch) &&
         !Is(param, kUtf8Switch) && !Is(param, kRecursiveSwitch);
}

// The parameters that may be switches: all of them, or where long switches
// are taken those before "--".
std::span<const Parameter> Switchable(const std::vector<Parameter>& params,
                                      LongSwitches longSwitches) {
  if (longSwitches != LongSwitches::Taken) return params;
  const auto end = std::ranges::find_if(params, [&](const Parameter& param) {
    return IsEndOfSwitches(param, longSwitches);
  });
  return {params.begin(), end};
}

// The first long switch that is none of the known ones, or nullptr.
const Parameter* FindUnknownSwitch(std::span<const Parameter> switchable,
                                   LongSwitches longSwitches) {
  for (const Parameter& param : switchable) {
    if (IsLongSwitch(param, longSwitches) && IsUnknownSwitch(param)) {
      return &param;
    }
  }
  return nullptr;
}

bool AsksForUtf8(std::span<const Parameter> switchable,
                 LongSwitches longSwitches) {
  return longSwitches == LongSwitches::Taken &&
         std::ranges::any_of(switchable, [](const Parameter& param) {
           return Is(param, kUtf8Switch);
         });
}

// Takes `value` for `field` unless the field is already set, and says
// whether it did; a surplus parameter draws a warning and is otherwise
// ignored.
bool Assign(std::string& field, std::string value, const Parameter& param,
            std::vector<ParseWarning>& warnings) {
  if (field.empty()) {
    field = std::move(value);
    return true;
  }
  warnings.push_back({ParseWarning::Kind::ExtraParameter, param.text});
  return false;
}

// A folder or an output name: its text and its native name go together.
void AssignName(std::string& field, platform::NativeName& name,
                const Parameter& param, std::vector<ParseWarning>& warnings) {
  if (Assign(field, param.text, param, warnings)) name = param.name;
}

// Built as a new string rather than assigned in place: GCC 12 at -O3 warns
// (falsely, -Wrestrict) about an in-place assignment of a short literal.
void ApplyDefault(std::string& field, const char* value) {
  if (field.empty()) field = std::string(value);
}

void ApplyDefaultName(std::string& field, platform::NativeName& name,
                      const char* value) {
  if (!field.empty()) return;
  field = std::string(value);
  name = platform::NativeNameOf(value);
}

void ApplyDefaults(RunSettings& settings) {
  ApplyDefaultName(settings.Dir, settings.DirName, kDefaultDir);
  ApplyDefaultName(settings.TocFile, settings.TocFileName, kDefaultTocFile);
  ApplyDefault(settings.Template, kDefaultTemplate);
}

}  // namespace

// The switches that change every line, and the one that allows no run,
// are found first.
ParseOutcome ParseParams(const std::vector<Parameter>& params,
                         const DirectoryTest& isDirectory,
                         LongSwitches longSwitches, const PathTest& exists) {
  const std::span<const Parameter> switchable =
      Switchable(params, longSwitches);
  ParseOutcome outcome;
  outcome.unixText = AsksForUtf8(switchable, longSwitches);
  if (const Parameter* unknown =
          FindUnknownSwitch(switchable, longSwitches)) {
    outcome.warnings.push_back(
        {ParseWarning::Kind::UnknownSwitch, unknown->text});
    outcome.exitStatus = kExitFailure;
    return outcome;
  }
  RunSettings settings;
  settings.Utf8 = outcome.unixText;
  std::vector<ParseWarning>& warnings = outcome.warnings;
  bool switchesEnded = false;
  for (const Parameter& param : params) {
    if (!switchesEnded && IsEndOfSwitches(param, longSwitches)) {
      switchesEnded = true;
    } else if (!switchesEnded && IsLongSwitch(param, longSwitches)) {
      if (Is(param, kRecursiveSwitch)) settings.Subfolders = true;
      if (Is(param, kHelpSwitch)) {
        outcome.shown = ShownText::Usage;
        return outcome;
      }
      if (Is(param, kVersionSwitch)) {
        outcome.shown = ShownText::Version;
        return outcome;
      }
    } else if (isDirectory(param.name)) {
      AssignName(settings.Dir, settings.DirName, param, warnings);
    } else if (switchesEnded) {
      AssignName(settings.TocFile, settings.TocFileName, param, warnings);
    } else if (IsTemplateSwitch(param, longSwitches, isDirectory)) {
      Assign(settings.Template, param.text.substr(2), param, warnings);
    } else if (IsSubfoldersSwitch(param, longSwitches, exists)) {
      settings.Subfolders = true;
    } else if (IsHelpSwitch(param)) {
      outcome.shown = ShownText::Usage;
      return outcome;
    } else {
      AssignName(settings.TocFile, settings.TocFileName, param, warnings);
    }
  }
  ApplyDefaults(settings);
  outcome.settings = std::move(settings);
  return outcome;
}

// The switch named, and where the usage is to be found rather than the
// whole of it: the one line that matters stays in sight.
void WriteParseMessages(const ParseOutcome& outcome, Output& messages,
                        LongSwitches longSwitches) {
  for (const ParseWarning& warning : outcome.warnings) {
    const bool unknown = warning.kind == ParseWarning::Kind::UnknownSwitch;
    messages.WriteLine(
        {{unknown ? "Unknown switch: " : "Extra parameter: ", TextKind::Own},
         {warning.parameter, TextKind::Outside}});
    if (unknown) {
      messages.WriteOwnLine("Try 'clefdex --help' for more information.");
    }
  }
  switch (outcome.shown) {
    case ShownText::None: break;
    case ShownText::Usage: ShowUsage(messages, longSwitches); break;
    case ShownText::Version: ShowVersion(messages); break;
  }
}

void ShowUsage(Output& messages, LongSwitches longSwitches) {
  static constexpr const char* kUsage[] = {
      "Clefdex v." CLEFDEX_VERSION ".",
      ("This utility creates table of contents for Finale files in the given "
       "directory"),  // one line, split to fit
      "(c) 2026 The clefdex authors\n",
      "Usage:",
      "\tclefdex [dir] [tocFile] [/t\"template\"]\n",
      "You can specify parameters in any order.",
      "Default dir is \".\". Default tocFile is console.",
      "Default template is \"^f^i^t\".\n",
      "Template characters:",
      "^f file name",
      "^i tab symbol",
      "^t title",
      "^c composer",
      "^p copyright",
      "^d description",
      "^r created (initials)",
      "^m modified (initials)",
  };
  // The switches of a POSIX command line, where they are taken.
  static constexpr const char* kLongSwitches[] = {
      "",
      "Switches:",
      "-s, -r, --recursive, /s",
      "           every folder below dir as well, depth first, in one table;",
      "           ^f is then the file's path from dir: Piano/Prelude.mus",
      "--utf8     the table as UTF-8 text with LF line ends, for sort, grep",
      "           and the like: clefdex --utf8 . '/t^t' | sort | grep Sonata",
      "--help     this text",
      "--version  the version",
      "--         what follows is a directory or an output name",
  };
  for (const char* line : kUsage) messages.WriteOwnLine(line);
  if (longSwitches != LongSwitches::Taken) return;
  for (const char* line : kLongSwitches) messages.WriteOwnLine(line);
}

// CLEFDEX_VERSION is the project's version, set by the build.
void ShowVersion(Output& messages) {
  messages.WriteOwnLine("clefdex " CLEFDEX_VERSION);
}

}  // namespace clefdex
