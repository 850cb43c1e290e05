#include "app/command_line.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/string_output.h"

namespace clefdex {
namespace {

// The directories that exist, as far as the parser is told.
const std::set<std::string> kDirectories = {"C:\\Scores", "scores", "old",
                                            "/tmp", "-tdir"};

bool IsKnownDirectory(const std::string& path) {
  return kDirectories.count(path) > 0;
}

struct ParseCase {
  const char* name;
  std::vector<std::string> params;
  RunSettings settings;
  std::string messages;  // warnings, each ended by CR LF
  LongSwitches longSwitches = LongSwitches::Taken;
};

class ParseParamsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseParamsTest, ClassifiesTheParameters) {
  const ParseCase& c = GetParam();
  testing::StringOutput messages;
  std::optional<RunSettings> settings =
      ParseParams(c.params, IsKnownDirectory, messages, c.longSwitches);
  messages.Close();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->Dir, c.settings.Dir);
  EXPECT_EQ(settings->TocFile, c.settings.TocFile);
  EXPECT_EQ(settings->Template, c.settings.Template);
  EXPECT_EQ(messages.device, c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseParamsTest,
    ::testing::ValuesIn(std::vector<ParseCase>{
        {"NoParameters", {}, {".", "con", "^f^i^t"}, ""},
        {"AllThree", {"C:\\Scores", "toc.txt", "/t^t^i^c"},
         {"C:\\Scores", "toc.txt", "^t^i^c"}, ""},
        {"AnyOrder", {"-t^c", "toc.txt", "scores"},
         {"scores", "toc.txt", "^c"}, ""},
        {"EmptyTemplateCountsAsNotGiven", {"/t", "-t^d"},
         {".", "con", "^d"}, ""},
        {"EmptyTemplateAloneGivesTheDefault", {"/t"},
         {".", "con", "^f^i^t"}, ""},
        {"TemplateKeepsBlanks", {"/t^t - ^c"}, {".", "con", "^t - ^c"}, ""},
        {"CapitalTIsAnOutputName", {"/T^t"}, {".", "/T^t", "^f^i^t"}, ""},
        {"CapitalTAfterOutputIsExtra", {"toc.txt", "/T^t"},
         {".", "toc.txt", "^f^i^t"}, "Extra parameter: /T^t\r\n"},
        {"SecondDirectoryIsExtra", {"scores", "old"},
         {"scores", "con", "^f^i^t"}, "Extra parameter: old\r\n"},
        {"SecondOutputIsExtra", {"a.txt", "b.txt"}, {".", "a.txt", "^f^i^t"},
         "Extra parameter: b.txt\r\n"},
        {"SecondTemplateIsExtraWithItsSwitch", {"/t^t", "-t^c", "/t"},
         {".", "con", "^t"},
         "Extra parameter: -t^c\r\nExtra parameter: /t\r\n"},
        {"MissingDirectoryIsAnOutputName", {"no/such/dir"},
         {".", "no/such/dir", "^f^i^t"}, ""},
        {"DirectoryTestComesFirst", {"/tmp", "-tdir"},
         {"/tmp", "con", "^f^i^t"}, "Extra parameter: -tdir\r\n"},
        {"NotHelpSwitches", {"/h", "-h", "/help", "?"},
         {".", "/h", "^f^i^t"},
         "Extra parameter: -h\r\nExtra parameter: /help\r\n"
         "Extra parameter: ?\r\n"},
        {"HelpSwitchMustBeExact", {"/??"}, {".", "/??", "^f^i^t"}, ""},
        {"LongSwitchesMustBeExact",
         {"--HELP", "--help=x", "--Version", "-help", "--versions"},
         {".", "--HELP", "^f^i^t"},
         "Extra parameter: --help=x\r\nExtra parameter: --Version\r\n"
         "Extra parameter: -help\r\nExtra parameter: --versions\r\n"},
        {"LongSwitchesAreOutputNamesWhereNotTaken", {"--help", "--version"},
         {".", "--help", "^f^i^t"}, "Extra parameter: --version\r\n",
         LongSwitches::OutputNames},
        // "--" ends the switches: after it only a directory or an output
        // name, each as many times as before.
        {"AfterTheEndOfSwitchesATemplatePathIsAnOutputName",
         {"scores", "--", "/tmp/toc.txt"}, {"scores", "/tmp/toc.txt", "^f^i^t"},
         ""},
        {"AfterTheEndOfSwitchesADirectoryIsStillTheDirectory",
         {"-t^t", "--", "-?", "/tmp", "--help", "--"},
         {"/tmp", "-?", "^t"},
         "Extra parameter: --help\r\nExtra parameter: --\r\n"},
        {"SwitchesBeforeTheEndOfSwitchesCount",
         {"/t^c", "--", "-t^t"}, {".", "-t^t", "^c"}, ""},
        {"EndOfSwitchesAloneChangesNothing", {"--"}, {".", "con", "^f^i^t"},
         ""},
        {"EndOfSwitchesIsAnOutputNameWhereNotTaken", {"--", "/t^t"},
         {".", "--", "^t"}, "", LongSwitches::OutputNames},
        {"EightBitAndLongParametersStayWhole",
         {std::string(300, '\xE9') + ".txt"},
         {".", std::string(300, '\xE9') + ".txt", "^f^i^t"}, ""},
    }),
    [](const auto& info) { return std::string(info.param.name); });

const char kUsage[] =
    "Clefdex v.1.0.\r\n"
    "This utility creates table of contents for Finale files in the given "
    "directory\r\n"
    "(c) 2026 The clefdex authors\n\r\n"
    "Usage:\r\n"
    "\tclefdex [dir] [tocFile] [/t\"template\"]\n\r\n"
    "You can specify parameters in any order.\r\n"
    "Default dir is \".\". Default tocFile is console.\r\n"
    "Default template is \"^f^i^t\".\n\r\n"
    "Template characters:\r\n"
    "^f file name\r\n"
    "^i tab symbol\r\n"
    "^t title\r\n"
    "^c composer\r\n"
    "^p copyright\r\n"
    "^d description\r\n"
    "^r created (initials)\r\n"
    "^m modified (initials)\r\n";

const char kVersion[] = "clefdex 1.0\r\n";

struct HelpCase {
  const char* name;
  std::vector<std::string> params;
  std::string warnings;
  LongSwitches longSwitches;
  const char* shown;  // the usage text or the version line
};

class HelpSwitchTest : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpSwitchTest, ShowsItsTextAndEndsTheParse) {
  const HelpCase& c = GetParam();
  testing::StringOutput messages;
  EXPECT_FALSE(ParseParams(c.params, IsKnownDirectory, messages, c.longSwitches)
                   .has_value());
  messages.Close();
  EXPECT_EQ(messages.device, c.warnings + c.shown);
}

constexpr LongSwitches kTaken = LongSwitches::Taken;
constexpr LongSwitches kOutputNames = LongSwitches::OutputNames;

INSTANTIATE_TEST_SUITE_P(
    Cases, HelpSwitchTest,
    ::testing::ValuesIn(std::vector<HelpCase>{
        {"Slash", {"/?"}, "", kOutputNames, kUsage},
        {"Dash", {"-?"}, "", kTaken, kUsage},
        {"AfterWarnings", {"a.txt", "b.txt", "/?", "c.txt"},
         "Extra parameter: b.txt\r\n", kOutputNames, kUsage},
        {"LaterParametersUnseen", {"-?", "x", "y", "z"}, "", kOutputNames,
         kUsage},
        {"LongHelp", {"--help"}, "", kTaken, kUsage},
        {"Version", {"--version"}, "", kTaken, kVersion},
        {"VersionAfterWarnings", {"a.txt", "b.txt", "--version", "--help"},
         "Extra parameter: b.txt\r\n", kTaken, kVersion},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clefdex
