// Feeds ParseParams arbitrary argument lists and checks that it sorts every
// parameter: each becomes the directory, the output name or the template,
// draws exactly one "Extra parameter: " warning, or is the help or version
// switch that ends the parse; and that the defaults fill whatever was not
// given. Each list is parsed twice, with the long switches ("--help",
// "--version") taken and as output names.
//
// Input: the parameters, separated by zero bytes (which no argument can
// hold). A parameter ending in "/" counts as an existing directory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "fuzz/fuzz_check.h"
#include "io/output.h"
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

enum Kind { kDir, kTemplate, kHelp, kVersion, kTocFile };

// After "--" (where it is taken) a parameter is a directory or an output
// name, nothing else.
Kind KindOf(const std::string& param, LongSwitches longSwitches,
            bool switchesEnded) {
  const bool taken = longSwitches == LongSwitches::Taken;
  if (NamesDirectory(param)) return kDir;
  if (switchesEnded) return kTocFile;
  if (param.starts_with("/t") || param.starts_with("-t")) return kTemplate;
  if (param == "/?" || param == "-?" || (taken && param == "--help")) {
    return kHelp;
  }
  if (taken && param == "--version") return kVersion;
  return kTocFile;
}

std::string ShownText(void (*show)(clefdex::Output&)) {
  CapturedOutput shown;
  show(shown);
  shown.Flush();
  return shown.device;
}

void CheckParse(const std::vector<std::string>& params,
                LongSwitches longSwitches) {
  std::vector<std::string> asked;
  auto isDirectory = [&asked](const std::string& path) {
    asked.push_back(path);
    return NamesDirectory(path);
  };
  CapturedOutput messages;
  const std::optional<RunSettings> settings =
      clefdex::ParseParams(params, isDirectory, messages, longSwitches);
  messages.Flush();
  const std::string& text = messages.device;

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
  std::vector<std::string> tested;  // the parameters the directory test sees
  bool switchesEnded = false;
  for (const std::string& param : params) {
    if (longSwitches == LongSwitches::Taken && !switchesEnded &&
        param == "--") {
      switchesEnded = true;
      continue;
    }
    tested.push_back(param);
    Kind kind = KindOf(param, longSwitches, switchesEnded);
    if (kind == kHelp || kind == kVersion) {
      ending = ShownText(kind == kHelp ? clefdex::ShowUsage
                                       : clefdex::ShowVersion);
      break;
    }
    std::string& field = fieldOf(kind);
    if (field.empty()) {
      // An empty value is as good as not given.
      field = kind == kTemplate ? param.substr(2) : param;
    } else {
      const std::string warning = "Extra parameter: " + param + "\r\n";
      FUZZ_CHECK(text.compare(read, warning.size(), warning) == 0);
      read += warning.size();
    }
  }
  // The directory test is asked first, about each parameter looked at but
  // the "--" that ends the switches.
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<std::string> params = SplitParameters(data, size);
  CheckParse(params, LongSwitches::Taken);
  CheckParse(params, LongSwitches::OutputNames);
  return 0;
}
