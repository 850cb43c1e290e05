#include "app/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/native_name.h"
#include "platform/process.h"
#include "tests/support/string_output.h"

namespace clefdex {
namespace {

// The directories that exist, as far as the parser is told.
const std::set<std::string> kDirectories = {"C:\\Scores", "scores", "old",
                                            "/tmp", "/tmp/old", "-tdir",
                                            "--scores", "-old"};

bool IsKnownDirectory(const platform::NativeName& path) {
  return std::ranges::any_of(kDirectories, [&](const std::string& dir) {
    return platform::NativeNameOf(dir) == path;
  });
}

// Each CR LF of `text` as LF alone: the same lines as Unix text.
std::string AsUnixText(std::string_view text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      lines.push_back(text[i]);
    }
  }
  return lines;
}

// Parameters whose text the code page holds whole, each with the native
// name of its text, as the system hands them over.
std::vector<platform::Parameter> Exact(const std::vector<std::string>& texts) {
  std::vector<platform::Parameter> params;
  for (const std::string& text : texts) {
    params.push_back({text, platform::NativeNameOf(text)});
  }
  return params;
}

// What the parse writes on the messages, as a file or a pipe takes it.
std::string MessagesOf(const ParseOutcome& parsed, LongSwitches longSwitches) {
  testing::StringOutput messages;
  if (parsed.unixText) messages.UseUnixText();
  WriteParseMessages(parsed, messages, longSwitches);
  messages.Close();
  return messages.device;
}

// The texts a parse must give.
struct ExpectedSettings {
  std::string Dir;
  std::string TocFile;
  std::string Template;
  bool Utf8 = false;
  bool Subfolders = false;
};

struct ParseCase {
  const char* name;
  std::vector<std::string> params;
  ExpectedSettings settings;
  std::string messages;  // warnings, each ended by CR LF (LF with --utf8)
  LongSwitches longSwitches = LongSwitches::Taken;
  std::set<std::string> files = {};  // paths that exist beside kDirectories
};

class ParseParamsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseParamsTest, ClassifiesTheParameters) {
  const ParseCase& c = GetParam();
  const auto exists = [&](const platform::NativeName& path) {
    return IsKnownDirectory(path) ||
           std::ranges::any_of(c.files, [&](const std::string& file) {
             return platform::NativeNameOf(file) == path;
           });
  };
  const ParseOutcome parsed =
      ParseParams(Exact(c.params), IsKnownDirectory, c.longSwitches, exists);
  ASSERT_TRUE(parsed.settings.has_value());
  EXPECT_EQ(parsed.exitStatus, 0);
  EXPECT_EQ(parsed.settings->Subfolders, c.settings.Subfolders);
  EXPECT_EQ(parsed.settings->Dir, c.settings.Dir);
  EXPECT_EQ(parsed.settings->TocFile, c.settings.TocFile);
  EXPECT_EQ(parsed.settings->Template, c.settings.Template);
  EXPECT_EQ(parsed.settings->Utf8, c.settings.Utf8);
  EXPECT_EQ(parsed.settings->DirName, platform::NativeNameOf(c.settings.Dir));
  EXPECT_EQ(parsed.settings->TocFileName,
            platform::NativeNameOf(c.settings.TocFile));
  EXPECT_EQ(parsed.unixText, c.settings.Utf8);
  EXPECT_EQ(MessagesOf(parsed, c.longSwitches), c.messages);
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
         "Extra parameter: ?\r\n",
         LongSwitches::OutputNames},
        {"HelpSwitchMustBeExact", {"/??"}, {".", "/??", "^f^i^t"}, ""},
        {"OneDashIsNoSwitchWhereLongSwitchesAreNot", {"-help", "-version"},
         {".", "-help", "^f^i^t"}, "Extra parameter: -version\r\n",
         LongSwitches::OutputNames},
        // Where switches are taken, a word of one "-" is a switch but for
        // these, which are what they were.
        {"DashWordsThatAreNoSwitches", {"-", "-tango", "-old", "-t"},
         {"-old", "-", "ango"}, "Extra parameter: -t\r\n"},
        {"AfterTheEndOfSwitchesDashWordsAreNames", {"--", "-v", "-h"},
         {".", "-v", "^f^i^t"}, "Extra parameter: -h\r\n"},
        {"LongSwitchesAreOutputNamesWhereNotTaken",
         {"--help", "--version", "--utf8"}, {".", "--help", "^f^i^t"},
         "Extra parameter: --version\r\nExtra parameter: --utf8\r\n",
         LongSwitches::OutputNames},
        // "--utf8" turns every message into Unix text, those before it too.
        {"Utf8", {"--utf8"}, {".", "con", "^f^i^t", true}, ""},
        {"Utf8AfterWarnings", {"a.txt", "b.txt", "--utf8", "c.txt"},
         {".", "a.txt", "^f^i^t", true},
         "Extra parameter: b.txt\nExtra parameter: c.txt\n"},
        {"Utf8TwiceIsStillASwitch", {"--utf8", "scores", "--utf8"},
         {"scores", "con", "^f^i^t", true}, ""},
        {"Utf8AfterTheEndOfSwitchesIsAnOutputName", {"--", "--utf8"},
         {".", "--utf8", "^f^i^t"}, ""},
        // A path under an existing directory is a path, not a template.
        {"PathIntoADirectoryIsAnOutputName", {"/tmp/toc.txt"},
         {".", "/tmp/toc.txt", "^f^i^t"}, ""},
        {"PathIntoANestedDirectory", {"/tmp/old/x", "/tmp/x"},
         {".", "/tmp/old/x", "^f^i^t"}, "Extra parameter: /tmp/x\r\n"},
        {"SlashInATemplateKeepsItATemplate", {"/t^f / ^t"},
         {".", "con", "^f / ^t"}, ""},
        {"PathIntoAMissingDirectoryIsATemplate", {"/tnodir/x"},
         {".", "con", "nodir/x"}, ""},
        {"DashTIsAlwaysATemplate", {"-tmp/toc.txt"},
         {".", "con", "mp/toc.txt"}, ""},
        {"PathsAreTemplatesWhereLongSwitchesAreNot", {"/tmp/toc.txt"},
         {".", "con", "mp/toc.txt"}, "", LongSwitches::OutputNames},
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
        // The whole tree: "/s" and "-s" everywhere, told after the
        // directory test as the template switch is.
        {"SubfoldersSwitchInAnyPlace", {"toc.txt", "/s", "scores"},
         {"scores", "toc.txt", "^f^i^t", false, true}, ""},
        {"SubfoldersSwitchesOnWindows", {"-s", "/s", "-r", "--recursive"},
         {".", "-r", "^f^i^t", false, true},
         "Extra parameter: --recursive\r\n", LongSwitches::OutputNames},
        {"SubfoldersSwitchesOnPosix", {"-r", "--recursive", "-s"},
         {".", "con", "^f^i^t", false, true}, ""},
        {"SubfoldersSwitchMustBeExact", {"/S", "-sx"},
         {".", "/S", "^f^i^t"}, "Extra parameter: -sx\r\n",
         LongSwitches::OutputNames},
        {"SlashSThatExistsIsAPath", {"/s"}, {".", "/s", "^f^i^t"}, "",
         LongSwitches::Taken, {"/s"}},
        {"SlashSThatExistsIsTheSwitchOnWindows", {"/s"},
         {".", "con", "^f^i^t", false, true}, "", LongSwitches::OutputNames,
         {"/s"}},
        {"AfterTheEndOfSwitchesDashSIsAnOutputName", {"--", "-s"},
         {".", "-s", "^f^i^t"}, ""},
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

// The usage text where long switches are taken: the switches follow it.
const std::string kPosixUsage =
    std::string(kUsage) +
    "\r\n"
    "Switches:\r\n"
    "-s, -r, --recursive, /s\r\n"
    "           every folder below dir as well, depth first, in one table;\r\n"
    "           ^f is then the file's path from dir: Piano/Prelude.mus\r\n"
    "--utf8     the table alone on standard output, as UTF-8 text with LF\r\n"
    "           line ends, and the messages on standard error, for sort,\r\n"
    "           grep and the like: clefdex --utf8 . '/t^t' | sort\r\n"
    "-h, --help this text\r\n"
    "--version  the version\r\n"
    "--         what follows is a directory or an output name\r\n"
    "Any other word that begins with - is an unknown switch, unless it is\r\n"
    "-t\"template\", -?, - alone or an existing directory.\r\n";

const char kVersion[] = "clefdex 1.0\r\n";

// What follows the name of a mistyped switch, in place of the usage.
const std::string kTryHelp = "Try 'clefdex --help' for more information.\r\n";

struct HelpCase {
  const char* name;
  std::vector<std::string> params;
  std::string warnings;
  LongSwitches longSwitches;
  std::string shown;  // the usage text or the version line
  int exitStatus = 0;
};

class HelpSwitchTest : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpSwitchTest, ShowsItsTextAndEndsTheParse) {
  const HelpCase& c = GetParam();
  const ParseOutcome parsed =
      ParseParams(Exact(c.params), IsKnownDirectory, c.longSwitches);
  EXPECT_FALSE(parsed.settings.has_value());
  EXPECT_EQ(parsed.exitStatus, c.exitStatus);
  EXPECT_EQ(MessagesOf(parsed, c.longSwitches), c.warnings + c.shown);
}

constexpr LongSwitches kTaken = LongSwitches::Taken;
constexpr LongSwitches kOutputNames = LongSwitches::OutputNames;

INSTANTIATE_TEST_SUITE_P(
    Cases, HelpSwitchTest,
    ::testing::ValuesIn(std::vector<HelpCase>{
        {"Slash", {"/?"}, "", kOutputNames, kUsage},
        {"Dash", {"-?"}, "", kTaken, kPosixUsage},
        {"AfterWarnings", {"a.txt", "b.txt", "/?", "c.txt"},
         "Extra parameter: b.txt\r\n", kOutputNames, kUsage},
        {"LaterParametersUnseen", {"-?", "x", "y", "z"}, "", kOutputNames,
         kUsage},
        {"LongHelp", {"--help"}, "", kTaken, kPosixUsage},
        // "-h" is "--help".
        {"DashH", {"a.txt", "b.txt", "-h", "--version"},
         "Extra parameter: b.txt\r\n", kTaken, kPosixUsage},
        {"Version", {"--version"}, "", kTaken, kVersion},
        {"VersionAfterWarnings", {"a.txt", "b.txt", "--version", "--help"},
         "Extra parameter: b.txt\r\n", kTaken, kVersion},
        {"Utf8Usage", {"--utf8", "-?"}, "", kTaken,
         AsUnixText(kPosixUsage)},
        // A mistyped long switch stops the parse before any warning, and
        // whatever else stands on the command line.
        {"UnknownSwitch", {"--versio"}, "", kTaken,
         "Unknown switch: --versio\r\n" + kTryHelp, 1},
        {"UnknownSwitchAfterWarnings", {"a.txt", "b.txt", "--HELP"}, "",
         kTaken, "Unknown switch: --HELP\r\n" + kTryHelp, 1},
        {"UnknownSwitchBeforeHelp", {"--help", "--help=x", "--Version"}, "",
         kTaken, "Unknown switch: --help=x\r\n" + kTryHelp, 1},
        {"UnknownSwitchEvenWhereADirectoryHasItsName", {"--scores"}, "",
         kTaken, "Unknown switch: --scores\r\n" + kTryHelp, 1},
        {"UnknownSwitchBeforeTheEnd", {"---", "--", "--x"}, "", kTaken,
         "Unknown switch: ---\r\n" + kTryHelp, 1},
        {"UnknownSwitchInUnixText", {"--x", "--utf8"}, "", kTaken,
         AsUnixText("Unknown switch: --x\r\n" + kTryHelp), 1},
        // A word of one "-" typed for a switch is checked as "--" words are.
        {"UnknownDashSx", {"/S", "-sx"}, "", kTaken,
         "Unknown switch: -sx\r\n" + kTryHelp, 1},
        {"UnknownDashV", {"-v"}, "", kTaken,
         "Unknown switch: -v\r\n" + kTryHelp, 1},
        {"UnknownDashWordBeforeHelp", {"toc.txt", "-utf8", "--help"}, "",
         kTaken, "Unknown switch: -utf8\r\n" + kTryHelp, 1},
        {"UnknownDashWordAfterALongOne", {"-version", "--versio"}, "", kTaken,
         "Unknown switch: -version\r\n" + kTryHelp, 1},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A parameter whose text lost characters to the code page ("-?" for
// "-\u0141", "/?" for "/\u3042") is no switch but an output name, and the
// folder and the output carry the native names of their own parameters,
// whatever their texts look like. The names here are opaque units, as
// only the platform reads them; the directory test sees names alone.
TEST(ParseParamsNamesTest, EachParameterKeepsItsOwnName) {
  const platform::NativeName folder("units of the folder");
  const platform::NativeName output("units of -\u0141");
  const std::vector<platform::Parameter> params = {
      {"?", folder, false},
      {"-?", output, false},
      {"/?", platform::NativeName("units of /\u3042"), false},
  };
  auto isFolder = [&](const platform::NativeName& name) {
    return name == folder;
  };
  for (LongSwitches longSwitches :
       {LongSwitches::Taken, LongSwitches::OutputNames}) {
    const ParseOutcome parsed = ParseParams(params, isFolder, longSwitches);
    const std::optional<RunSettings>& settings = parsed.settings;
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->Dir, "?");
    EXPECT_EQ(settings->DirName, folder);
    EXPECT_EQ(settings->TocFile, "-?");
    EXPECT_EQ(settings->TocFileName, output);
    EXPECT_EQ(MessagesOf(parsed, longSwitches), "Extra parameter: /?\r\n");
  }
}

// The defaults reach the system as the native names of their texts.
TEST(ParseParamsNamesTest, DefaultsHaveTheirNativeNames) {
  const std::optional<RunSettings> settings =
      ParseParams({}, IsKnownDirectory, LongSwitches::OutputNames).settings;
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->DirName, platform::NativeNameOf("."));
  EXPECT_EQ(settings->TocFileName, platform::NativeNameOf("con"));
  EXPECT_FALSE(settings->DirName.empty());
}

}  // namespace
}  // namespace clefdex
