// The command line: ParseParams sorts the parameters into the run's settings,
// and the usage and version texts.

#include "app/command_line.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

// What a switch of a POSIX command line asks for.
enum class SwitchMeaning { Help, Version, Utf8, Subfolders };

struct KnownSwitch {
  std::string_view spelling;
  SwitchMeaning meaning;
};

// The switches taken where long switches are; every other word that reads
// as a switch (IsSwitchWord) is an unknown one. "/s" is no word of "-":
// IsSubfoldersSwitch tells it.
constexpr KnownSwitch kKnownSwitches[] = {
    {"--help", SwitchMeaning::Help},
    {"-h", SwitchMeaning::Help},
    {"--version", SwitchMeaning::Version},
    {"--utf8", SwitchMeaning::Utf8},
    {"-s", SwitchMeaning::Subfolders},
    {"-r", SwitchMeaning::Subfolders},
    {"--recursive", SwitchMeaning::Subfolders},
};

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
// taken "/s" only where no such path exists, and "-s", "-r" and
// "--recursive", as POSIX tools spell it, stand among the known switches.
bool IsSubfoldersSwitch(const Parameter& param, LongSwitches longSwitches,
                        const PathTest& exists) {
  if (longSwitches != LongSwitches::Taken) {
    return Is(param, "-s") || Is(param, "/s");
  }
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

// The directory test of each parameter, made once, when it is first
// needed: whether a word of one "-" is a switch hangs on it too.
class DirectoryLooks {
 public:
  DirectoryLooks(std::span<const Parameter> params,
                 const DirectoryTest& isDirectory)
      : params_(params), isDirectory_(isDirectory), seen_(params.size()) {}

  /// `param` is one of the parameters given.
  bool IsDirectory(const Parameter& param) {
    std::optional<bool>& seen = seen_[&param - params_.data()];
    if (!seen) seen = isDirectory_(param.name);
    return *seen;
  }

  const DirectoryTest& Test() const { return isDirectory_; }

 private:
  std::span<const Parameter> params_;
  const DirectoryTest& isDirectory_;
  std::vector<std::optional<bool>> seen_;
};

// The known switch that `param` is, or nullptr.
const KnownSwitch* FindKnownSwitch(const Parameter& param) {
  for (const KnownSwitch& known : kKnownSwitches) {
    if (Is(param, known.spelling)) return &known;
  }
  return nullptr;
}

// A word of one "-" that a user types for a switch ("-h", "-v", "-help",
// "-utf8"), told by its exact text: not "-" alone, not the template switch
// "-t" nor the help switch "-?" of every platform, and not a folder that is
// there, as the directory test comes first ("-tango" is the template
// switch's, "-old" a folder's where it exists).
bool IsSingleDashSwitch(const Parameter& param, DirectoryLooks& looks) {
  const std::string& text = param.text;
  return param.exact && text.starts_with('-') && !text.starts_with("--") &&
         text != "-" && !text.starts_with("-t") && !Is(param, "-?") &&
         !looks.IsDirectory(param);
}

// Where long switches are taken: every word of "--" but "--" itself, a
// folder of that name or not, and the single-dash words that read as a
// switch.
bool IsSwitchWord(const Parameter& param, LongSwitches longSwitches,
                  DirectoryLooks& looks) {
  if (longSwitches != LongSwitches::Taken) return false;
  if (param.text.starts_with("--")) {
    return !IsEndOfSwitches(param, longSwitches);
  }
  return IsSingleDashSwitch(param, looks);
}

bool Means(const Parameter& param, SwitchMeaning meaning) {
  const KnownSwitch* known = FindKnownSwitch(param);
  return known && known->meaning == meaning;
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

// The first switch word that is none of the known switches, or nullptr.
const Parameter* FindUnknownSwitch(std::span<const Parameter> switchable,
                                   LongSwitches longSwitches,
                                   DirectoryLooks& looks) {
  for (const Parameter& param : switchable) {
    if (IsSwitchWord(param, longSwitches, looks) &&
        !FindKnownSwitch(param)) {
      return &param;
    }
  }
  return nullptr;
}

bool AsksForUtf8(std::span<const Parameter> switchable,
                 LongSwitches longSwitches) {
  return longSwitches == LongSwitches::Taken &&
         std::ranges::any_of(switchable, [](const Parameter& param) {
           return Means(param, SwitchMeaning::Utf8);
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
  DirectoryLooks looks(params, isDirectory);
  ParseOutcome outcome;
  outcome.unixText = AsksForUtf8(switchable, longSwitches);
  if (const Parameter* unknown =
          FindUnknownSwitch(switchable, longSwitches, looks)) {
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
    } else if (!switchesEnded &&
               IsSwitchWord(param, longSwitches, looks)) {
      if (Means(param, SwitchMeaning::Subfolders)) settings.Subfolders = true;
      if (Means(param, SwitchMeaning::Help)) {
        outcome.shown = ShownText::Usage;
        return outcome;
      }
      if (Means(param, SwitchMeaning::Version)) {
        outcome.shown = ShownText::Version;
        return outcome;
      }
    } else if (looks.IsDirectory(param)) {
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
                        Output& shown, LongSwitches longSwitches) {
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
    case ShownText::Usage: ShowUsage(shown, longSwitches); break;
    case ShownText::Version: ShowVersion(shown); break;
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
      "--utf8     the table alone on standard output, as UTF-8 text with LF",
      "           line ends, and the messages on standard error, for sort,",
      "           grep and the like: clefdex --utf8 . '/t^t' | sort",
      "-h, --help this text",
      "--version  the version",
      "--         what follows is a directory or an output name",
      "Any other word that begins with - is an unknown switch, unless it is",
      "-t\"template\", -?, - alone or an existing directory.",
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
