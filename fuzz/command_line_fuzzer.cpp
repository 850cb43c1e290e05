// Feeds ParseParams arbitrary argument lists and checks that it sorts every
// parameter: each becomes the directory, the output name or the template,
// draws exactly one "Extra parameter: " warning, or is the help or version
// switch that ends the parse; that an unknown switch ends it before
// anything else is written; and that the defaults fill whatever was not
// given. Each list is parsed twice, with the switches ("--help", "-h",
// "--version", "--utf8", and every other word of "--" or of one "-")
// taken and as output names.
//
// Input: the parameters, separated by zero bytes (which no argument can
// hold). A parameter ending in "/" counts as an existing directory.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "fuzz/fuzz_check.h"
#include "io/output.h"
#include "platform/native_name.h"
#include "platform/process.h"
#include "tests/support/string_output.h"

namespace {

using clefdex::LongSwitches;
using clefdex::RunSettings;

// Keeps every byte written, as a file or pipe would receive it.
using CapturedOutput = clefdex::testing::StringOutput;

std::vector<std::string> SplitParameters(const uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  std::vector<std::string> params(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      params.emplace_back();
    } else {
      params.back().push_back(static_cast<char>(data[i]));
    }
  }
  return params;
}

bool NamesDirectory(const std::string& param) {
  return !param.empty() && param.back() == '/';
}

enum Kind {
  kDir, kTemplate, kHelp, kVersion, kUtf8, kSubfolders, kUnknown, kTocFile
};

bool IsLongSwitch(const std::string& param, LongSwitches longSwitches,
                  bool switchesEnded) {
  return longSwitches == LongSwitches::Taken && !switchesEnded &&
         param.starts_with("--") && param != "--";
}

// A word of one "-" that may be a switch, before the directory test: not
// "-" alone, "-t..." or "-?".
bool MayBeDashSwitch(const std::string& param, LongSwitches longSwitches,
                     bool switchesEnded) {
  return longSwitches == LongSwitches::Taken && !switchesEnded &&
         param.starts_with("-") && !param.starts_with("--") && param != "-" &&
         !param.starts_with("-t") && param != "-?";
}

bool IsSwitch(const std::string& param, LongSwitches longSwitches,
              bool switchesEnded) {
  if (IsLongSwitch(param, longSwitches, switchesEnded)) return true;
  return MayBeDashSwitch(param, longSwitches, switchesEnded) &&
         !NamesDirectory(param);
}

Kind LongSwitchKind(const std::string& param) {
  return param == "--help" || param == "-h" ? kHelp
         : param == "--version"             ? kVersion
         : param == "--utf8"                ? kUtf8
         : param == "-s" || param == "-r" || param == "--recursive"
             ? kSubfolders
             : kUnknown;
}

// Where long switches are taken, "/tdir/x" with "/tdir" a directory (here:
// "/tdir/" ends with "/") is a path.
bool IsPathIntoDirectory(const std::string& param) {
  const std::size_t lastSlash = param.find_last_of('/');
  return lastSlash != 0 && lastSlash != std::string::npos &&
         NamesDirectory(param.substr(0, lastSlash));
}

// After "--" (where it is taken) a parameter is a directory or an output
// name, nothing else.
Kind KindOf(const std::string& param, LongSwitches longSwitches,
            bool switchesEnded) {
  const bool taken = longSwitches == LongSwitches::Taken;
  if (IsSwitch(param, longSwitches, switchesEnded)) {
    return LongSwitchKind(param);
  }
  if (NamesDirectory(param)) return kDir;
  if (switchesEnded) return kTocFile;
  if (param.starts_with("-t")) return kTemplate;
  if (param.starts_with("/t") && !(taken && IsPathIntoDirectory(param))) {
    return kTemplate;
  }
  // The whole tree: "/s" (no path "/s" is known to exist here), and "-s"
  // where it is no switch word.
  if (param == "/s" || (!taken && param == "-s")) return kSubfolders;
  if (param == "/?" || param == "-?") return kHelp;
  return kTocFile;
}

// The first unknown switch, or nullptr; whether "--utf8" is given; and
// the words of one "-" whose directory test the search for the unknown
// switch asks, up to and with the first unknown switch: each parameter is
// tested once, so the parse's own walk does not ask about them again.
const std::string* FirstUnknownSwitch(const std::vector<std::string>& params,
                                      LongSwitches longSwitches, bool& utf8,
                                      std::vector<std::size_t>& testedFirst) {
  const std::string* unknown = nullptr;
  utf8 = false;
  testedFirst.clear();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string& param = params[i];
    if (longSwitches == LongSwitches::Taken && param == "--") break;
    if (!unknown && MayBeDashSwitch(param, longSwitches, false)) {
      testedFirst.push_back(i);
    }
    if (!IsSwitch(param, longSwitches, false)) continue;
    const Kind kind = LongSwitchKind(param);
    if (kind == kUtf8) utf8 = true;
    if (kind == kUnknown && !unknown) unknown = &param;
  }
  return unknown;
}

std::string ShownText(Kind kind, LongSwitches longSwitches, bool utf8) {
  CapturedOutput shown;
  if (utf8) shown.UseUnixText();
  if (kind == kHelp) {
    clefdex::ShowUsage(shown, longSwitches);
  } else {
    clefdex::ShowVersion(shown);
  }
  shown.Flush();
  return shown.device;
}

void CheckParse(const std::vector<std::string>& params,
                LongSwitches longSwitches) {
  std::vector<std::string> asked;
  auto isDirectory = [&asked](const clefdex::platform::NativeName& path) {
    asked.push_back(path.Units());
    return NamesDirectory(path.Units());
  };
  std::vector<clefdex::platform::Parameter> exact;
  for (const std::string& param : params) {
    exact.push_back({param, clefdex::platform::NativeName(param)});
  }
  const clefdex::ParseOutcome parsed =
      clefdex::ParseParams(exact, isDirectory, longSwitches);
  const std::optional<RunSettings>& settings = parsed.settings;
  CapturedOutput messages;
  if (parsed.unixText) messages.UseUnixText();
  clefdex::WriteParseMessages(parsed, messages, longSwitches);
  messages.Flush();
  const std::string& text = messages.device;

  bool utf8 = false;
  std::vector<std::size_t> testedFirst;
  if (const std::string* unknown =
          FirstUnknownSwitch(params, longSwitches, utf8, testedFirst)) {
    CapturedOutput expected;
    if (utf8) expected.UseUnixText();
    expected.WriteLine({{"Unknown switch: ", clefdex::TextKind::Own},
                        {*unknown, clefdex::TextKind::Outside}});
    expected.WriteOwnLine("Try 'clefdex --help' for more information.");
    expected.Flush();
    FUZZ_CHECK(!settings.has_value() && parsed.exitStatus == 1);
    FUZZ_CHECK(text == expected.device);
    std::vector<std::string> tested;
    for (std::size_t i : testedFirst) tested.push_back(params[i]);
    FUZZ_CHECK(asked == tested);
    return;
  }
  FUZZ_CHECK(parsed.exitStatus == 0);
  const std::string lineEnd = utf8 ? "\n" : "\r\n";

  // Walk the parameters as they must have been sorted: a value fills its
  // field once; a later parameter of the same kind draws one warning, at
  // its place among the messages; the help switch ends the walk.
  RunSettings given;
  auto fieldOf = [&given](Kind kind) -> std::string& {
    return kind == kDir ? given.Dir
           : kind == kTemplate ? given.Template
                               : given.TocFile;
  };
  std::size_t read = 0;  // how much of the messages is accounted for
  std::string ending;  // the usage or version text that ended the parse
  // The parameters the directory test sees: first those the search for an
  // unknown switch asked about, then the walk's, each once.
  std::vector<std::string> tested;
  for (std::size_t i : testedFirst) tested.push_back(params[i]);
  bool switchesEnded = false;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string& param = params[i];
    if (longSwitches == LongSwitches::Taken && !switchesEnded &&
        param == "--") {
      switchesEnded = true;
      continue;
    }
    Kind kind = KindOf(param, longSwitches, switchesEnded);
    if (kind == kUtf8) continue;
    const bool askedFirst = std::ranges::find(testedFirst, i) !=
                            testedFirst.end();
    if (!IsLongSwitch(param, longSwitches, switchesEnded)) {
      if (!askedFirst) tested.push_back(param);
      const bool slashT = param.starts_with("/t") && !NamesDirectory(param);
      const std::size_t lastSlash = param.find_last_of('/');
      if (longSwitches == LongSwitches::Taken && !switchesEnded && slashT &&
          lastSlash != 0 && lastSlash != std::string::npos) {
        tested.push_back(param.substr(0, lastSlash));
      }
    }
    if (kind == kHelp || kind == kVersion) {
      ending = ShownText(kind, longSwitches, utf8);
      break;
    }
    if (kind == kSubfolders) {
      given.Subfolders = true;
      continue;
    }
    std::string& field = fieldOf(kind);
    if (field.empty()) {
      // An empty value is as good as not given.
      field = kind == kTemplate ? param.substr(2) : param;
    } else {
      const std::string warning = "Extra parameter: " + param + lineEnd;
      FUZZ_CHECK(text.compare(read, warning.size(), warning) == 0);
      read += warning.size();
    }
  }
  // The directory test is asked first, about each parameter looked at but
  // the long switches and the "--" that ends them, and then, for a "/t"
  // that holds another "/", about the part before the last one.
  FUZZ_CHECK(asked == tested);
  if (!ending.empty()) {
    FUZZ_CHECK(!settings.has_value());
    FUZZ_CHECK(text.substr(read) == ending);
    return;
  }
  FUZZ_CHECK(read == text.size());  // nothing but the warnings
  FUZZ_CHECK(settings.has_value());
  FUZZ_CHECK(settings->Dir == (given.Dir.empty() ? "." : given.Dir));
  FUZZ_CHECK(settings->Template ==
             (given.Template.empty() ? "^f^i^t" : given.Template));
  FUZZ_CHECK(settings->TocFile ==
             (given.TocFile.empty() ? "con" : given.TocFile));
  FUZZ_CHECK(settings->Utf8 == utf8);
  FUZZ_CHECK(settings->Subfolders == given.Subfolders);
  // Each name is its parameter's own (here its very bytes), or the
  // default's.
  FUZZ_CHECK(settings->DirName.Units() == settings->Dir);
  FUZZ_CHECK(settings->TocFileName.Units() == settings->TocFile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<std::string> params = SplitParameters(data, size);
  CheckParse(params, LongSwitches::Taken);
  CheckParse(params, LongSwitches::OutputNames);
  return 0;
}
