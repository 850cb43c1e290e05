// End-to-end cases of what a terminal shows: header text in the character
// set of the user's locale, control characters masked, and files and pipes
// that get every byte as before.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/end_to_end.h"

namespace clefdex {
namespace {

namespace fs = std::filesystem;
using testing::EndToEndTest;
using testing::ReadFile;
using testing::RunClefdex;
using testing::RunRequest;
using testing::RunResult;
using testing::StdoutTo;

using Environment = std::vector<std::string>;

// LANG names UTF-8, and nothing before it names another locale.
const Environment kUtf8Locale = {"LC_ALL", "LC_CTYPE", "LANG=C.UTF-8"};
// LC_ALL comes first, whatever LANG says.
const Environment kLatin1Locale = {"LC_ALL=de_DE.ISO-8859-1", "LC_CTYPE",
                                   "LANG=C.UTF-8"};
const Environment kCLocale = {"LC_ALL=C", "LC_CTYPE", "LANG=C.UTF-8"};
// A fresh login, a container, cron: no locale named at all.
const Environment kNoLocale = {"LC_ALL", "LC_CTYPE", "LANG"};

class TerminalTextTest : public EndToEndTest {
 protected:
  RunResult RunWith(const Environment& environment,
                    std::vector<std::string> args,
                    StdoutTo stdoutTo = StdoutTo::Terminal) {
    RunRequest request{std::move(args), Dir(), stdoutTo};
    request.environment = environment;
    RunResult result = RunClefdex(request);
    EXPECT_EQ(result.err, "") << "standard error must stay empty";
    EXPECT_EQ(result.exitStatus, 0);
    return result;
  }

  // What each listed name contributes, in the order the system lists them.
  std::string InListedOrder(const std::map<std::string, std::string>& lines) {
    std::string text;
    for (const std::string& name : ListedNames()) {
      auto line = lines.find(name);
      if (line != lines.end()) text += line->second + "\r\n";
    }
    return text;
  }
};

// Scores as a user's folder holds them: titles written on Windows in
// Windows-1252, titles in UTF-8, a UTF-8 file name, and crafted bytes that
// a terminal would take for the start of an escape sequence.
class ScoreFolderTest : public TerminalTextTest {
 protected:
  void SetUp() override {
    AddScore("Gymnopedie.mus",
             {.title = "Gymnop\xE9" "die", .composer = "Satie"});
    AddScore("Price.mus",
             {.title = "\x80 5 \x85", .composer = "Odd \x81\x8D\x8F\x90\x9D"});
    AddScore("Dvorak.mus",
             {.title = "Dvo\xC5\x99\xC3\xA1k", .composer = "\xE2\x82\xAC"});
    AddScore("Faur\xC3\xA9.mus", {.title = "Pavane"});
    AddScore("Csi.mus", {.title = "a\x1B[2Jb\xC2\x9B" "31mc",
                         .composer = "d\x9B" "1m\x07"});
    AddScore("Raw\x9B" "1m.mus", {.title = "T"});
    fs::create_directory(Dir() / "Dir\x1B[2J\xC2\x85.mus");
  }

  const std::string templ = "/t^f|^t|^c";
  // The entries as bytes: what a file or a pipe receives.
  const std::map<std::string, std::string> raw = {
      {"Gymnopedie.mus", "Gymnopedie.mus|Gymnop\xE9" "die|Satie"},
      {"Price.mus", "Price.mus|\x80 5 \x85|Odd \x81\x8D\x8F\x90\x9D"},
      {"Dvorak.mus", "Dvorak.mus|Dvo\xC5\x99\xC3\xA1k|\xE2\x82\xAC"},
      {"Faur\xC3\xA9.mus", "Faur\xC3\xA9.mus|Pavane|"},
      {"Csi.mus", "Csi.mus|a\x1B[2Jb\xC2\x9B" "31mc|d\x9B" "1m\x07"},
      {"Raw\x9B" "1m.mus", "Raw\x9B" "1m.mus|T|"},
      {"Dir\x1B[2J\xC2\x85.mus",
       "Cannot read the file: Dir\x1B[2J\xC2\x85.mus: File access denied"},
  };
};

TEST_F(ScoreFolderTest, AUtf8TerminalShowsEveryFieldAsItsCharacters) {
  RunResult result = RunWith(kUtf8Locale, {templ});
  EXPECT_EQ(result.out,
            InListedOrder({
                {"Gymnopedie.mus", "Gymnopedie.mus|Gymnop\xC3\xA9" "die|Satie"},
                {"Price.mus",
                 "Price.mus|\xE2\x82\xAC 5 \xE2\x80\xA6|Odd ?????"},
                {"Dvorak.mus", "Dvorak.mus|Dvo\xC5\x99\xC3\xA1k|\xE2\x82\xAC"},
                {"Faur\xC3\xA9.mus", "Faur\xC3\xA9.mus|Pavane|"},
                // In UTF-8, C2 9B is the C1 control CSI; as Windows-1252,
                // a lone 9B is the letter "›".
                {"Csi.mus", "Csi.mus|a?[2Jb?31mc|d\xE2\x80\xBA" "1m?"},
                {"Raw\x9B" "1m.mus", "Raw?1m.mus|T|"},
                {"Dir\x1B[2J\xC2\x85.mus",
                 "Cannot read the file: Dir?[2J?.mus: File access denied"},
            }));
}

TEST_F(ScoreFolderTest, AnEightBitTerminalGetsTheBytesButNoControls) {
  RunResult result = RunWith(kLatin1Locale, {templ});
  EXPECT_EQ(result.out,
            InListedOrder({
                {"Gymnopedie.mus", "Gymnopedie.mus|Gymnop\xE9" "die|Satie"},
                {"Price.mus", "Price.mus|? 5 ?|Odd ?????"},
                {"Dvorak.mus", "Dvorak.mus|Dvo\xC5?\xC3\xA1k|\xE2?\xAC"},
                {"Faur\xC3\xA9.mus", "Faur\xC3\xA9.mus|Pavane|"},
                {"Csi.mus", "Csi.mus|a?[2Jb\xC2?31mc|d?1m?"},
                {"Raw\x9B" "1m.mus", "Raw?1m.mus|T|"},
                {"Dir\x1B[2J\xC2\x85.mus",
                 "Cannot read the file: Dir?[2J\xC2?.mus: File access denied"},
            }));
}

// Nothing from 0x80 up is known to show as meant, as for `ls`: a field
// that is UTF-8 shows one "?" for each of its characters beyond ASCII, any
// other one for each byte, as the Windows-1252 characters they are.
TEST_F(ScoreFolderTest, WithoutALocaleATerminalGetsAsciiAlone) {
  for (const Environment& locale : {kCLocale, kNoLocale}) {
    RunResult result = RunWith(locale, {templ});
    EXPECT_EQ(result.out,
              InListedOrder({
                  {"Gymnopedie.mus", "Gymnopedie.mus|Gymnop?die|Satie"},
                  {"Price.mus", "Price.mus|? 5 ?|Odd ?????"},
                  {"Dvorak.mus", "Dvorak.mus|Dvo??k|?"},
                  {"Faur\xC3\xA9.mus", "Faur??.mus|Pavane|"},
                  {"Csi.mus", "Csi.mus|a?[2Jb?31mc|d?1m?"},
                  {"Raw\x9B" "1m.mus", "Raw?1m.mus|T|"},
                  {"Dir\x1B[2J\xC2\x85.mus",
                   "Cannot read the file: Dir?[2J??.mus: File access denied"},
              }))
        << ::testing::PrintToString(locale);
  }
}

TEST_F(ScoreFolderTest, FilesAndPipesGetEveryByteWhateverTheLocale) {
  std::map<std::string, std::string> entries = raw;
  entries.erase("Dir\x1B[2J\xC2\x85.mus");
  for (const Environment& locale : {kUtf8Locale, kLatin1Locale, kNoLocale}) {
    EXPECT_EQ(RunWith(locale, {templ}, StdoutTo::Pipe).out, InListedOrder(raw));
    RunWith(locale, {templ, "toc.txt"}, StdoutTo::Pipe);
    EXPECT_EQ(ReadFile(Dir() / "toc.txt"), InListedOrder(entries));
    // The table into a file while the messages go to a terminal.
    RunWith(locale, {templ, "toc.txt"}, StdoutTo::Terminal);
    EXPECT_EQ(ReadFile(Dir() / "toc.txt"), InListedOrder(entries));
  }
}

// The first of LC_ALL, LC_CTYPE and LANG that is set and not empty names
// the character set, by its name alone: "xx_YY.utf8" is installed nowhere.
TEST_F(TerminalTextTest, TheLocaleVariablesChooseTheCharacterSet) {
  AddScore("Song.mus", {.title = "Caf\xE9"});
  const std::string utf8 = "Caf\xC3\xA9\r\n", eightBit = "Caf\xE9\r\n",
                    ascii = "Caf?\r\n";
  struct Case {
    Environment environment;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"LC_ALL=en_US.UTF-8", "LC_CTYPE=C", "LANG=C"}, utf8},
      {{"LC_ALL=", "LC_CTYPE=xx_YY.utf8", "LANG=C"}, utf8},
      {{"LC_ALL", "LC_CTYPE", "LANG=de_DE.Utf-8@euro"}, utf8},
      {{"LC_ALL", "LC_CTYPE=de_DE.ISO-8859-1", "LANG=C.UTF-8"}, eightBit},
      {{"LC_ALL", "LC_CTYPE", "LANG=ru_RU.KOI8-R"}, eightBit},
      {{"LC_ALL", "LC_CTYPE", "LANG=de_DE"}, eightBit},
      {{"LC_ALL=POSIX", "LC_CTYPE=C.UTF-8", "LANG=C.UTF-8"}, ascii},
      {{"LC_ALL", "LC_CTYPE=C", "LANG=C.UTF-8"}, ascii},
      {{"LC_ALL=", "LC_CTYPE=", "LANG="}, ascii},
      {{"LC_ALL", "LC_CTYPE", "LANG"}, ascii},
  };
  for (const Case& c : cases) {
    RunResult result = RunWith(c.environment, {"/t^t"});
    EXPECT_EQ(result.out, c.shown)
        << ::testing::PrintToString(c.environment);
  }
}

// A UTF-8 title cut by its limit of 64 bytes in the middle of a character
// is still UTF-8: the cut character shows as "?". A title that only ends on
// a byte that could begin a character, well within its room, is
// Windows-1252 as before.
TEST_F(TerminalTextTest, AUtf8TitleCutMidCharacterStaysUtf8) {
  std::string whole;
  while (whole.size() < 60) whole += "\xC3\x9C";  // "Ü"
  whole += "xy";
  const std::string title = whole + "\xE2\x80";  // 2 of the 3 bytes of "…"
  ASSERT_EQ(title.size(), 64u);
  // 63 bytes, then the first of the two of "Ü".
  const std::string leadOnly = whole.substr(0, 61) + "xy\xC3";
  AddScore("Cut.mus", {.title = title, .composer = "\xA6 Satie"});
  AddScore("Lead.mus", {.title = leadOnly, .composer = "\x9C"});
  AddScore("Cafe.mus", {.title = "Caf\xE9"});
  RunResult result = RunWith(kUtf8Locale, {"/t^f|^t"});
  EXPECT_EQ(result.out,
            InListedOrder({{"Cut.mus", "Cut.mus|" + whole + "?"},
                           {"Lead.mus", "Lead.mus|" + leadOnly.substr(0, 63) +
                                            "?"},
                           {"Cafe.mus", "Cafe.mus|Caf\xC3\xA9"}}));
  // A file gets the 64 bytes as they are.
  RunWith(kUtf8Locale, {"/t^t", "toc.txt"});
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"),
            InListedOrder({{"Cut.mus", title},
                           {"Lead.mus", leadOnly},
                           {"Cafe.mus", "Caf\xE9"}}));
}

// A parameter the run ignores is named in a warning: a shell glob can put a
// crafted file name there.
TEST_F(TerminalTextTest, TheExtraParameterWarningShowsNoControls) {
  const std::string extra = "/tx\x1B]0;owned\x07\xC2\x9B" "2J\x9B" "1m";
  RunResult onUtf8 = RunWith(kUtf8Locale, {"/t^f", extra});
  RunResult onEightBit = RunWith(kLatin1Locale, {"/t^f", extra});
  RunResult onAscii = RunWith(kNoLocale, {"/t^f", extra});
  RunResult onPipe = RunWith(kUtf8Locale, {"/t^f", extra}, StdoutTo::Pipe);
  EXPECT_EQ(onUtf8.out, "Extra parameter: /tx?]0;owned??2J?1m\r\n");
  EXPECT_EQ(onEightBit.out, "Extra parameter: /tx?]0;owned?\xC2?2J?1m\r\n");
  EXPECT_EQ(onAscii.out, "Extra parameter: /tx?]0;owned???2J?1m\r\n");
  EXPECT_EQ(onPipe.out, "Extra parameter: " + extra + "\r\n");
}

}  // namespace
}  // namespace clefdex
