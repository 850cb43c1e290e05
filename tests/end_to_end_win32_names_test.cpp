// End-to-end cases of the Windows build for names and text as Windows has
// them: parameters that the ANSI code page cannot hold, names that Win32
// path parsing would rewrite, and the code pages of double-byte and UTF-8
// systems. The cases of a code page other than 1252 run in CTest runs of
// their own, under a Unix locale from which Wine takes that code page; they
// name the code page they need in CLEFDEX_EXPECT_CODE_PAGE, and elsewhere
// they skip.

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "tests/support/end_to_end_win32.h"

namespace clefdex::end_to_end_win32 {
namespace {

// Whether the system's ANSI code page is `codePage`. A run that names the
// code page it is made for in CLEFDEX_EXPECT_CODE_PAGE fails where it is
// another one (a Unix locale missing on the host gives Wine code page 1252).
bool RunsOnCodePage(UINT codePage) {
  const char* expected = std::getenv("CLEFDEX_EXPECT_CODE_PAGE");
  if (expected && std::strtoul(expected, nullptr, 10) == codePage) {
    EXPECT_EQ(GetACP(), codePage) << "the locale gives another code page";
  }
  return GetACP() == codePage;
}

#define CLEFDEX_REQUIRE_CODE_PAGE(codePage)                             \
  do {                                                                  \
    if (!RunsOnCodePage(codePage)) {                                    \
      GTEST_SKIP() << "the system's code page is not " << (codePage);   \
    }                                                                   \
  } while (false)

// The \\?\ form of `path`, through which a test makes the names that Win32
// path parsing would rewrite: "Song.mus " or "con.mus".
fs::path Verbatim(const fs::path& path) {
  return fs::path(L"\\\\?\\" +
                  fs::absolute(path).lexically_normal().wstring());
}

// `path` in the ANSI code page.
std::string ToAnsi(const fs::path& path) {
  const std::wstring wide = path.wstring();
  int size = static_cast<int>(wide.size());
  int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0,
                                   nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), length,
                      nullptr, nullptr);
  return text;
}

class WindowsNamesTest : public EndToEndTest {
 protected:
  // The files made go by their \\?\ names too: removed by their plain
  // names, as the test's folder otherwise is, "con.mus" would be the device
  // and "Song.mus " would be "Song.mus".
  void TearDown() override {
    for (const fs::path& file : made_) DeleteFileW(file.c_str());
  }

  void AddScoreIn(const fs::path& dir, const fs::path& name,
                  const std::string& title) {
    fs::create_directories(Dir() / dir);
    made_.push_back(Verbatim(Dir() / dir / name));
    fx::WriteBytes(made_.back(), fx::FinaleScore({.title = title}));
  }

  // A run with `args`, and after them the UTF-16 command-line text `wide`.
  RunResult RunWide(std::vector<std::string> args, std::wstring wide,
                    StdoutTo stdoutTo = StdoutTo::Pipe) {
    RunResult result = testing::RunClefdex({.args = std::move(args),
                                            .cwd = Dir(),
                                            .stdoutTo = stdoutTo,
                                            .wideArgs = std::move(wide)});
    EXPECT_EQ(result.err, "");
    return result;
  }

 private:
  std::vector<fs::path> made_;
};

// --- Parameters in UTF-16 (code page 1252) --------------------------------

// A run with a UTF-16 parameter after `args`, over scores named "Song.mus"
// in the folders given with their titles: what it prints, and the table it
// writes to `table`.
struct WideRunCase {
  const char* name;
  std::vector<std::pair<std::wstring, std::string>> scores;
  std::vector<std::string> args;
  std::wstring wide;
  std::string out;
  std::wstring table;
  std::string entries;
};

const WideRunCase kWideRunCases[] = {
    // GetCommandLineA would pass "Łódź" on as its best-fit look-alike
    // "Lódz", the name of another folder.
    {"AFolderOutsideTheCodePageIsListedNotItsLookAlike",
     {{L"L\u00F3dz", "Plain"}, {L"\u0141\u00F3d\u017A", "Polish"}},
     {"toc.txt"}, L"\u0141\u00F3d\u017A", "", L"toc.txt",
     "Song.mus\tPolish\r\n"},
    {"AFolderWithNoAnsiFormIsListed", {{L"\u3042", "Kana"}},
     {"toc.txt", "/t^f|^t"}, L"\u3042", "", L"toc.txt", "Song.mus|Kana\r\n"},
    // Both "あ" and "い" lack an ANSI form and would both be "?": each must
    // still be tested as itself. Here "あ" names nothing and "い" is the
    // folder.
    {"ParametersAlikeInAnsiStayApart", {{L"\u3044", "I"}}, {"toc.txt"},
     L"\u3042 \u3044", "Extra parameter: ?\r\n", L"toc.txt",
     "Song.mus\tI\r\n"},
    // A parameter is a switch only by its exact text: "-\u0141", whose ANSI
    // text is "-?", names an output file. ("/\u3042", "/?" in ANSI, is the
    // same case; as a path from the root of the drive it is left to the
    // unit test, rather than made there.)
    {"AParameterOutsideTheCodePageIsNoSwitch", {{L".", "Andante"}},
     {".", "/t^f"}, L"-\u0141", "", L"-\u0141", "Song.mus\r\n"},
    // A template switch is told by its first two characters, which every
    // code page holds: "/t^f\u0141" is the template "^f?", its lost letter
    // "?".
    {"ATemplateOutsideTheCodePageIsStillTheTemplate", {{L".", "Andante"}},
     {".", "toc.txt"}, L"/t^f\u0141", "", L"toc.txt", "Song.mus?\r\n"},
};

class WideRunTest : public WindowsNamesTest,
                    public ::testing::WithParamInterface<WideRunCase> {};

TEST_P(WideRunTest, TakesEachParameterAsItsOwnUtf16Text) {
  CLEFDEX_REQUIRE_CODE_PAGE(1252);
  const WideRunCase& c = GetParam();
  for (const auto& [folder, title] : c.scores) {
    AddScoreIn(folder, "Song.mus", title);
  }
  RunResult result = RunWide(c.args, c.wide);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(ReadFile(Dir() / c.table), c.entries);
}

INSTANTIATE_TEST_SUITE_P(Cases, WideRunTest, ::testing::ValuesIn(kWideRunCases),
                         [](const auto& info) { return info.param.name; });

// As one quoted parameter, a folder name with fullwidth quotation marks
// (U+FF02) in it is never split into a folder and an output name: their
// best-fit form is a quote.
TEST_F(WindowsNamesTest, AFullwidthQuoteNeverSplitsAParameter) {
  CLEFDEX_REQUIRE_CODE_PAGE(1252);
  AddScoreIn("Scores", "Song.mus", "Andante");
  fx::WriteText(Dir() / "victim.txt", "keep me\r\n");
  RunResult result =
      RunWide({"/t^f"}, L"\"Scores\uFF02 victim.txt \uFF02\"");
  EXPECT_EQ(ReadFile(Dir() / "victim.txt"), "keep me\r\n");
  EXPECT_EQ(result.out.find("Song.mus"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Extra parameter"), std::string::npos)
      << result.out;
  // It is the output's name, created under its own characters.
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_TRUE(fs::exists(Dir() / L"Scores\uFF02 victim.txt \uFF02"));
}

// A match is shown by its own name: the ANSI name "?.mus" of "\u3044.mus"
// is also the text of a surplus parameter "\u3046.mus", and of the output
// "\u3042.mus", which must lend it none of their characters.
TEST_F(WindowsNamesTest, AMatchIsShownByItsOwnNameNotAParameters) {
  CLEFDEX_REQUIRE_CONSOLE();
  CLEFDEX_REQUIRE_CODE_PAGE(1252);
  AddScoreIn(".", L"\u3044.mus", "I");
  RunResult listed = RunWide({".", "con", "/t^f|^t"}, L"\u3046.mus");
  EXPECT_EQ(listed.exitStatus, 0);
  EXPECT_EQ(listed.out, "Extra parameter: ?.mus\r\n");
  EXPECT_EQ(listed.console, "?.mus|I\r\n");

  fs::remove(Verbatim(Dir() / L"\u3044.mus"));
  fs::create_directory(Dir() / L"\u3044.mus");
  RunResult failed = RunWide({"."}, L"\u3042.mus", StdoutTo::Terminal);
  EXPECT_EQ(failed.exitStatus, 0);
  EXPECT_NE(failed.out.find("Cannot read the file: ?.mus: File access "
                            "denied\r\n"),
            std::string::npos)
      << failed.out;
  EXPECT_EQ(failed.out.find("\xE3\x81"), std::string::npos) << failed.out;
}

// The program renamed "\u3042.exe" is named "?.exe" in the report, and a
// parameter "?.exe" is that text and nothing else: an invalid name, never
// the program's own file.
TEST_F(WindowsNamesTest, TheModuleNameLendsNoParameterItsText) {
  CLEFDEX_REQUIRE_CODE_PAGE(1252);
  const fs::path copy = Dir() / L"\u3042.exe";
  fs::copy_file(CLEFDEX_EXE, copy);
  const std::string program = ReadFile(copy);
  RunResult result = testing::RunClefdex({.args = {"?.exe"},
                                          .cwd = Dir(),
                                          .wideExecutable = copy.wstring()});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out,
            "Exception EInOutError in module ?.exe at 00401000.\n"
            "I/O error 123.\r\n");
  EXPECT_EQ(ReadFile(copy), program);
}

// Messages show a parameter by its ANSI text, "?" for each character the
// code page lacks, on the console as in a file or a pipe: what the program
// sorts is what it shows.
TEST_F(WindowsNamesTest, AParameterIsShownByItsAnsiTextEverywhere) {
  CLEFDEX_REQUIRE_CONSOLE();
  CLEFDEX_REQUIRE_CODE_PAGE(1252);
  AddScoreIn(L"\u0141\u00F3d\u017A", "Song.mus", "Polish");
  fs::create_directory(Dir() / L"\u3042");
  const std::wstring folders = L"\u0141\u00F3d\u017A \u3042";
  RunResult onConsole =
      RunWide({"toc.txt"}, folders, StdoutTo::Terminal);
  EXPECT_EQ(onConsole.out, "Extra parameter: ?\r\n");
  RunResult onPipe = RunWide({"toc.txt"}, folders);
  EXPECT_EQ(onPipe.out, "Extra parameter: ?\r\n");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Song.mus\tPolish\r\n");
}

// --- Matches read as themselves -------------------------------------------

// Opened as Dir "\" name, these would be other files or devices: a trailing
// blank or dot is dropped, and a reserved base name is a device whatever
// its extension. Windows finds "Song.mus " and "Other.mus." for "*.mus"
// only through a short name ending in ".MUS" (FsRtlIsNameInExpression),
// which it keeps only where the volume keeps short names; Wine gives every
// name one, so under Wine these two are always found and read.
TEST_F(WindowsNamesTest, NamesThatPathParsingRewritesOpenTheirOwnFile) {
  const std::vector<std::pair<std::string, std::string>> scores = {
      {"Song.mus", "Plain"},   {"Song.mus ", "Blank"}, {"Other.mus.", "Dot"},
      {"con.mus", "Console"},  {"aux.mus", "Aux"},     {"nul.mus", "Nul"},
      {"COM1.mus", "Port"},    {"lpt9.mus", "Printer"}};
  for (const auto& [name, title] : scores) AddScoreIn("dir", name, title);
  if (testing::RunningUnderWine()) {
    ASSERT_TRUE(testing::SearchFinds(Dir() / "dir" / "Song.mus "));
    ASSERT_TRUE(testing::SearchFinds(Dir() / "dir" / "Other.mus."));
  }
  RunResult result = Run({"dir", "toc.txt", "/t[^f]^t"});
  std::string expected;
  long found = 0;
  for (const std::string& name : ListedNames(Dir() / "dir")) {
    for (const auto& [score, title] : scores) {
      if (name != score || !testing::SearchFinds(Dir() / "dir" / name)) {
        continue;
      }
      expected += "[" + name + "]" + title + "\r\n";
      ++found;
    }
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), expected);
  EXPECT_GE(found, static_cast<long>(scores.size()) - 2);
}

// The reads take the folder's full path as the search resolves the
// pattern: "." and ".." in it, and the slash, are the system's to resolve,
// which a path in the \\?\ form no longer does.
TEST_F(WindowsNamesTest, AFolderIsReadWhereItWasSearched) {
  AddScoreIn("Scores", "Song.mus", "Andante");
  for (const char* dir :
       {"Scores\\..\\Scores\\.", ".\\Scores/", "Scores\\\\"}) {
    RunResult result = Run({dir, "toc.txt"});
    EXPECT_EQ(result.exitStatus, 0) << dir;
    EXPECT_EQ(result.out, "") << dir;
    EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Song.mus\tAndante\r\n") << dir;
  }
}

// The folder tested is the folder searched: "Scores " and "Scores." are
// "Scores" to the directory test, as to every Win32 name, and so they are
// to the search, also where a folder "Scores " (from a share or WSL) stands
// beside it.
TEST_F(WindowsNamesTest, AFolderIsSearchedAsItWasTested) {
  AddScoreIn("Scores", "Song.mus", "Andante");
  const fs::path blank = Verbatim(Dir() / "Scores ");
  ASSERT_TRUE(CreateDirectoryW(blank.c_str(), nullptr));
  const fs::path other = blank / "Other.mus";
  fx::WriteBytes(other, fx::FinaleScore({.title = "Elsewhere"}));
  for (const char* dir : {"\"Scores \"", "Scores.", "\"Scores. .\""}) {
    RunResult result = Run({dir, "toc.txt"});
    EXPECT_EQ(result.exitStatus, 0) << dir;
    EXPECT_EQ(result.out, "") << dir;
    EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Song.mus\tAndante\r\n") << dir;
  }
  DeleteFileW(other.c_str());
  RemoveDirectoryW(blank.c_str());
  RunResult alone = Run({"\"Scores \"", "toc.txt"});
  EXPECT_EQ(alone.exitStatus, 0);
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Song.mus\tAndante\r\n");
}

// A folder in the device form (\\.\) or the object manager's (\??\) is
// searched and read in the \\?\ form: "x.mus " opens itself, not "x.mus",
// and no match is opened under a doubled prefix.
TEST_F(WindowsNamesTest, PrefixedFoldersAreReadAsThemselves) {
  AddScoreIn("d", "x.mus", "Plain");
  AddScoreIn("d", "x.mus ", "Blank");
  std::string expected;
  for (const std::string& name : ListedNames(Dir() / "d")) {
    expected += "[" + name + "]" + (name == "x.mus" ? "Plain" : "Blank") +
                "\r\n";
  }
  const std::string folder =
      ToAnsi(fs::absolute(Dir() / "d").lexically_normal());
  for (const char* prefix : {"\\\\.\\", "\\??\\", "\\\\?\\"}) {
    RunResult result =
        Run({std::string(prefix) + folder, "toc.txt", "/t[^f]^t"});
    EXPECT_EQ(result.exitStatus, 0) << prefix;
    EXPECT_EQ(result.out, "") << prefix;
    EXPECT_EQ(ReadFile(Dir() / "toc.txt"), expected) << prefix;
  }
}

// Every spelling of the console that Windows resolves to it takes the
// table to the console, and no file of that name is made.
TEST_F(WindowsNamesTest, EverySpellingOfTheConsoleReachesIt) {
  CLEFDEX_REQUIRE_CONSOLE();
  AddScoreIn(".", "Song.mus", "Andante");
  const std::string here = ToAnsi(fs::absolute(Dir()).lexically_normal());
  for (const std::string& console :
       {std::string("con"), std::string("CON:"), std::string("con.txt"),
        std::string("\"CON \""), here + "\\con", std::string("\\\\.\\CON"),
        std::string("\\\\.\\CONOUT$")}) {
    RunResult result = Run({".", console, "/t^f|^t"});
    EXPECT_EQ(result.exitStatus, 0) << console;
    EXPECT_EQ(result.out, "") << console;
    EXPECT_EQ(result.console, "Song.mus|Andante\r\n") << console;
  }
  EXPECT_EQ(ListedNames(), std::vector<std::string>{"Song.mus"});
  EXPECT_FALSE(fs::exists(Dir() / "con.txt"));
}

// A console handed over as standard output for writing alone cannot be
// asked GetConsoleMode, which needs a handle that may read, and so is no
// console to the program: the messages go to it as bytes of the ANSI code
// page, as to any character device, and the console reads them in its own
// output code page.
TEST_F(WindowsNamesTest, AWriteOnlyConsoleIsWrittenAsADevice) {
  CLEFDEX_REQUIRE_CONSOLE();
  CLEFDEX_REQUIRE_CODE_PAGE(1252);
  const std::string bytes = "Extra parameter: \xE9t\xE9.txt\r\n";
  wchar_t wide[64];
  const int units =
      MultiByteToWideChar(GetConsoleOutputCP(), 0, bytes.data(),
                          static_cast<int>(bytes.size()), wide, 64);
  char shown[256];
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, units, shown,
                                         sizeof shown, nullptr, nullptr);
  RunResult result =
      RunWide({"toc.txt"}, L"\u00E9t\u00E9.txt", StdoutTo::WriteOnlyTerminal);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, std::string(shown, static_cast<std::size_t>(length)));
}

// A named stream of standard output's file is another file: the table goes
// into the stream, and standard output gets nothing.
TEST_F(WindowsNamesTest, AStreamOfStandardOutputsFileIsAnotherFile) {
  AddScoreIn(".", "Song.mus", "Andante");
  RunResult result = testing::RunClefdex({.args = {".", "toc.txt:log"},
                                          .cwd = Dir(),
                                          .stdoutTo = StdoutTo::File,
                                          .stdoutFile = "toc.txt"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt:log"), "Song.mus\tAndante\r\n");
}

// A stream of a score is written into the score: its file times change,
// and backup and sync tools see it changed. Named as the output, or handed
// over as standard output, it is refused, and nothing is made. (Wine has
// no streams: "Song.mus:toc" is a file of its own there, never made.)
TEST_F(WindowsNamesTest, AStreamOfAScoreIsRefused) {
  AddScoreIn(".", "Song.mus", "Andante");
  const std::string score = ReadFile(Dir() / "Song.mus");
  for (const char* output : {"Song.mus:toc", ".\\SONG.MUS:toc:$DATA"}) {
    RunResult result = Run({".", output});
    EXPECT_EQ(result.exitStatus, 1) << output;
    EXPECT_EQ(result.out,
              std::string(testing::kReportStart) + "File access denied.\r\n")
        << output;
  }
  RunResult handed = testing::RunClefdex({.args = {".", "toc.txt"},
                                          .cwd = Dir(),
                                          .stdoutTo = StdoutTo::File,
                                          .stdoutFile = "Song.mus:toc"});
  EXPECT_EQ(handed.exitStatus, 1);
  EXPECT_EQ(handed.err,
            std::string(testing::kReportStart) + "File access denied.\r\n");
  EXPECT_FALSE(fs::exists(Dir() / "toc.txt"));
  fs::remove(Dir() / "Song.mus:toc");
  EXPECT_EQ(ReadFile(Dir() / "Song.mus"), score);
  EXPECT_EQ(ListedNames(), std::vector<std::string>{"Song.mus"});
}

// --- Double-byte code page (932) ------------------------------------------

// "データ" is 83 66 81 5B 83 5E in code page 932: its last byte is "^".
TEST_F(WindowsNamesTest, CodePage932TemplatesAreWalkedByCharacter) {
  CLEFDEX_REQUIRE_CODE_PAGE(932);
  AddScoreIn(".", "A.mus", "Andante");
  RunResult result =
      RunWide({"toc.txt"}, L"/t^f\u30C7\u30FC\u30BF^i^t");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"),
            "A.mus\x83\x66\x81\x5B\x83\x5E\tAndante\r\n");
}

// "表" is 95 5C: its second byte is a backslash.
TEST_F(WindowsNamesTest, CodePage932ModuleNamesAreCutAtTheirBackslash) {
  CLEFDEX_REQUIRE_CODE_PAGE(932);
  const fs::path copy = Dir() / L"\u8868.exe";
  fs::copy_file(CLEFDEX_EXE, copy);
  RunResult result = testing::RunClefdex(
      {.args = {"missing\\toc.txt"}, .cwd = Dir(), .executable = ToAnsi(copy)});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out,
            "Exception EInOutError in module \x95\x5C.exe at 00401000.\n"
            "Invalid filename.\r\n");
}

// --- UTF-8 as the ANSI code page (65001) ----------------------------------

// A title in UTF-8 shows as UTF-8; one that is not UTF-8 was written under
// another code page and shows as Windows-1252, not as U+FFFD.
TEST_F(WindowsNamesTest, CodePage65001ShowsOtherFieldsAsWindows1252) {
  CLEFDEX_REQUIRE_CONSOLE();
  CLEFDEX_REQUIRE_CODE_PAGE(CP_UTF8);
  AddScoreIn(".", "A.mus", "Gymnop\xE9" "die \x80");
  AddScoreIn(".", "B.mus", "Gymnop\xC3\xA9" "die");
  RunResult result = Run({"/t^t"});
  std::string expected;
  for (const std::string& name : ListedNames()) {
    if (name == "A.mus") expected += "Gymnop\xC3\xA9" "die \xE2\x82\xAC\r\n";
    if (name == "B.mus") expected += "Gymnop\xC3\xA9" "die\r\n";
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, expected);
}

}  // namespace
}  // namespace clefdex::end_to_end_win32
