#include "app/command_line.h"

#include <string_view>

#include "io/output.h"

namespace clefdex {

namespace {

constexpr const char* kDefaultDir = ".";
constexpr const char* kDefaultTocFile = "con";
constexpr const char* kDefaultTemplate = "^f^i^t";

bool IsTemplateSwitch(std::string_view param) {
  return param.starts_with("/t") || param.starts_with("-t");
}

bool IsHelpSwitch(std::string_view param, LongSwitches longSwitches) {
  return param == "/?" || param == "-?" ||
         (longSwitches == LongSwitches::Taken && param == "--help");
}

bool IsVersionSwitch(std::string_view param, LongSwitches longSwitches) {
  return longSwitches == LongSwitches::Taken && param == "--version";
}

// "--" ends the switches, as for any POSIX program: it is no parameter
// itself, and what follows is a directory or an output name.
bool IsEndOfSwitches(std::string_view param, LongSwitches longSwitches) {
  return longSwitches == LongSwitches::Taken && param == "--";
}

// Takes `value` for `field` unless the field is already set; a surplus
// parameter is named in a warning and otherwise ignored.
void Assign(std::string& field, std::string value, const std::string& param,
            Output& messages) {
  if (field.empty()) {
    field = std::move(value);
  } else {
    messages.WriteLine({{"Extra parameter: ", TextKind::Own},
                        {param, TextKind::Outside}});
  }
}

// Built as a new string rather than assigned in place: GCC 12 at -O3 warns
// (falsely, -Wrestrict) about an in-place assignment of a short literal.
void ApplyDefault(std::string& field, const char* value) {
  if (field.empty()) field = std::string(value);
}

void ApplyDefaults(RunSettings& settings) {
  ApplyDefault(settings.Dir, kDefaultDir);
  ApplyDefault(settings.TocFile, kDefaultTocFile);
  ApplyDefault(settings.Template, kDefaultTemplate);
}

}  // namespace

std::optional<RunSettings> ParseParams(const std::vector<std::string>& params,
                                       const DirectoryTest& isDirectory,
                                       Output& messages,
                                       LongSwitches longSwitches) {
  RunSettings settings;
  bool switchesEnded = false;
  for (const std::string& param : params) {
    if (!switchesEnded && IsEndOfSwitches(param, longSwitches)) {
      switchesEnded = true;
    } else if (isDirectory(param)) {
      Assign(settings.Dir, param, param, messages);
    } else if (switchesEnded) {
      Assign(settings.TocFile, param, param, messages);
    } else if (IsTemplateSwitch(param)) {
      Assign(settings.Template, param.substr(2), param, messages);
    } else if (IsHelpSwitch(param, longSwitches)) {
      ShowUsage(messages);
      return std::nullopt;
    } else if (IsVersionSwitch(param, longSwitches)) {
      ShowVersion(messages);
      return std::nullopt;
    } else {
      Assign(settings.TocFile, param, param, messages);
    }
  }
  ApplyDefaults(settings);
  return settings;
}

void ShowUsage(Output& messages) {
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
  for (const char* line : kUsage) messages.WriteOwnLine(line);
}

// CLEFDEX_VERSION is the project's version, set by the build.
void ShowVersion(Output& messages) {
  messages.WriteOwnLine("clefdex " CLEFDEX_VERSION);
}

}  // namespace clefdex
