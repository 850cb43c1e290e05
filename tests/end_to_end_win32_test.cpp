// End-to-end cases of the Windows build: the console device "con", the
// system's own splitting of the command line, the backslash, letter case,
// and the error codes of the system that have no wording of their own.

#include <atomic>
#include <thread>

#include "tests/support/end_to_end_win32.h"

namespace clefdex::end_to_end_win32 {
namespace {

// Holds a file open as another program may: by default reading it and
// sharing it with nobody.
class LockedFile {
 public:
  explicit LockedFile(const fs::path& path, DWORD access = GENERIC_READ,
                      DWORD share = 0)
      : handle_(CreateFileA(path.string().c_str(), access, share, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~LockedFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  bool Locked() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

TEST_F(EndToEndTest, ConInAnyCaseIsTheConsoleNotAFile) {
  CLEFDEX_REQUIRE_CONSOLE();
  AddScore("Song.mus", {.title = "Andante"});
  for (const char* name : {"con", "CON", "cOn"}) {
    RunResult result = Run({name, "extra.txt"});
    EXPECT_EQ(result.exitStatus, 0) << name;
    EXPECT_EQ(result.out, "Extra parameter: extra.txt\r\n") << name;
    EXPECT_EQ(result.console, "Song.mus\tAndante\r\n") << name;
  }
  EXPECT_EQ(ListedNames(), std::vector<std::string>{"Song.mus"});
}

TEST_F(EndToEndTest, WithStandardOutputOnTheConsoleMessagesAndEntriesMix) {
  CLEFDEX_REQUIRE_CONSOLE();
  AddScore("One.mus", {.title = "First"});
  fs::create_directory(Dir() / "Old.mus");
  RunResult result = Run({"/t^f"}, StdoutTo::Terminal);
  std::string expected;
  for (const std::string& name : ListedNames()) {
    if (name == "Old.mus") {
      expected += "Cannot read the file: Old.mus: File access denied\r\n";
    } else if (name == "One.mus") {
      expected += "One.mus\r\n";
    }
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, expected);
}

TEST_F(EndToEndTest, TheConsoleSeesControlBytesAsQuestionMarks) {
  CLEFDEX_REQUIRE_CONSOLE();
  const std::string title = "Bad\x1B]0;owned\x07title\x7F";
  AddScore("Evil.mus", {.title = title});
  RunResult onConsole = Run({"/t^t"});
  RunResult intoFile = Run({"/t^t", "toc.txt"});
  EXPECT_EQ(onConsole.console, "Bad?]0;owned?title?\r\n");
  EXPECT_EQ(onConsole.out, "");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), title + "\r\n");
  EXPECT_EQ(intoFile.console, "");
}

// The console is written in Unicode: a header field in UTF-8 shows its
// letters whatever the system's code page, through the device "con" and
// through a standard output that is the console alike.
TEST_F(EndToEndTest, TheConsoleShowsAUtf8TitleAsItsLetters) {
  CLEFDEX_REQUIRE_CONSOLE();
  AddScore("Song.mus", {.title = "Gymnop\xC3\xA9" "die \xE2\x82\xAC",
                        .composer = "\xC2\x9B" "2J"});
  RunResult onCon = Run({"/t^t|^c"});
  RunResult onStdout = Run({"/t^t|^c"}, StdoutTo::Terminal);
  RunResult intoFile = Run({"/t^t|^c", "toc.txt"});
  EXPECT_EQ(onCon.console, "Gymnop\xC3\xA9" "die \xE2\x82\xAC|?2J\r\n");
  EXPECT_EQ(onStdout.out, onCon.console);
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"),
            "Gymnop\xC3\xA9" "die \xE2\x82\xAC|\xC2\x9B" "2J\r\n");
}

// A line of many characters reaches the console in slices of a few
// thousand bytes, cut between characters, never inside one: 2048 is no
// multiple of the three bytes of "€".
TEST_F(EndToEndTest, ALongLineReachesTheConsoleWhole) {
  CLEFDEX_REQUIRE_CONSOLE();
  std::string euros;
  for (int i = 0; i < 216; ++i) euros += "\xE2\x82\xAC";
  AddScore("Song.mus", {.description = euros});
  RunResult result = Run({"/t^d^d^d^d^d"});
  EXPECT_EQ(result.console, euros + euros + euros + euros + euros + "\r\n");
}

// Names, templates and header fields that are not UTF-8 are text of the
// system's code page, here Windows-1252, shown on the console as its
// letters; a file gets the bytes.
TEST_F(EndToEndTest, TheConsoleShowsCodePageTextAsItsLetters) {
  CLEFDEX_REQUIRE_CONSOLE();
  if (GetACP() != 1252) GTEST_SKIP() << "the system's code page is not 1252";
  AddScore("Caf\xE9.mus",
           {.title = "Gymnop\xE9" "die \x80", .composer = "\x1B"});
  RunResult onCon = Run({"/t^f|^t|^c|\xAB", "/textra\xE9"});
  EXPECT_EQ(onCon.console,
            "Caf\xC3\xA9.mus|Gymnop\xC3\xA9" "die \xE2\x82\xAC|?|\xC2\xAB\r\n");
  EXPECT_EQ(onCon.out, "Extra parameter: /textra\xE9\r\n");

  RunResult onStdout = Run({"/t^t", "toc.txt", "/textra\xE9"},
                           StdoutTo::Terminal);
  EXPECT_EQ(onStdout.out, "Extra parameter: /textra\xC3\xA9\r\n");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Gymnop\xE9" "die \x80\r\n");
}

TEST_F(EndToEndTest, TheRawCommandLineIsSplitByTheToolsOwnRules) {
  fs::create_directory(Dir() / "My Scores");
  fx::WriteBytes(Dir() / "My Scores" / "Song.mus",
                 fx::FinaleScore({.title = "Andante", .composer = "Anon"}));
  // Typed as on the command prompt: the quotes group, a backslash before
  // the closing quote stays, and an empty quoted parameter is no parameter.
  RunResult result =
      Run({"\"\"", "/t\"^f - ^t (^c)\"", "\"My Scores\\\"", "\"\"", "toc.txt"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Song.mus - Andante (Anon)\r\n");
}

// Bytes from 128 up pass from the command line and the header to the output
// unchanged: no code-page conversion on the way.
TEST_F(EndToEndTest, EightBitBytesPassUnchanged) {
  AddScore("Song.mus", {.title = "\xC4ndante \xE0 d\xE9ux"});
  RunResult result = Run({"/t\xAB^t\xBB", "toc.txt"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "\xAB\xC4ndante \xE0 d\xE9ux\xBB\r\n");
}

// A name that the ANSI code page cannot hold is shown as its best-fit ANSI
// form, which here is the name of another score: each entry must still come
// from its own file. A name of which no ANSI form exists shows as "?", which
// cannot be opened by that name at all.
TEST_F(EndToEndTest, NamesOutsideTheCodePageOpenTheirOwnFile) {
  if (GetACP() != 1252) GTEST_SKIP() << "the names assume code page 1252";
  const fs::path plain = Dir() / L"L\u00F3dz.mus";
  const fs::path polish = Dir() / L"\u0141\u00F3d\u017A.mus";
  const fs::path kana = Dir() / L"\u3042.mus";
  fx::WriteBytes(plain, fx::FinaleScore({.title = "Plain"}));
  fx::WriteBytes(polish, fx::FinaleScore({.title = "Polish"}));
  fx::WriteBytes(kana, fx::FinaleScore({.title = "Kana"}));
  ASSERT_TRUE(fs::exists(polish));

  RunResult result = Run({"toc.txt", "/t^f|^t"});
  std::string expected;
  for (const auto& entry : fs::directory_iterator(Dir())) {
    if (entry.path() == plain) expected += "L\xF3" "dz.mus|Plain\r\n";
    if (entry.path() == polish) expected += "L\xF3" "dz.mus|Polish\r\n";
    if (entry.path() == kana) expected += "?.mus|Kana\r\n";
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), expected);
}

TEST_F(EndToEndTest, PathsUseTheBackslash) {
  fs::create_directories(Dir() / "a" / "b");
  fx::WriteBytes(Dir() / "a" / "b" / "Song.mus",
                 fx::FinaleScore({.title = "Andante"}));
  for (const char* dir : {"a\\b", "a\\b\\", "a/b"}) {
    RunResult result = Run({dir, "a\\toc.txt"});
    EXPECT_EQ(result.exitStatus, 0) << dir;
    EXPECT_EQ(ReadFile(Dir() / "a" / "toc.txt"), "Song.mus\tAndante\r\n")
        << dir;
  }
}

// The file system ignores letter case: names that would be two files on
// Linux are one here.
TEST_F(EndToEndTest, NamesAreFoundWhateverTheirLetterCase) {
  fs::create_directory(Dir() / "Scores");
  fx::WriteBytes(Dir() / "Scores" / "Song.mus",
                 fx::FinaleScore({.title = "Andante"}));
  fx::WriteText(Dir() / "toc.txt", "old contents\r\n");
  RunResult result = Run({"SCORES", "TOC.TXT"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Song.mus\tAndante\r\n");
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Scores", "toc.txt"}));

  const std::string score = ReadFile(Dir() / "Scores" / "Song.mus");
  result = Run({"scores\\SONG.MUS"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, std::string(kReportStart) + "File access denied.\r\n");
  EXPECT_EQ(ReadFile(Dir() / "Scores" / "Song.mus"), score);
}

// A standard output that may only append (as Go's O_APPEND hands a log to
// a child) starts at position 0 but writes at its end: its earlier lines
// stay, and it is never taken for a file to empty. A score handed over so
// is refused as ever.
TEST_F(EndToEndTest, AnAppendOnlyStandardOutputKeepsWhatItHolds) {
  AddScore("Song.mus", {.title = "Andante"});
  fx::WriteText(Dir() / "log.txt", "earlier line\r\n");
  RunResult result = testing::RunClefdex({.args = {"toc.txt", "extra.txt"},
                                          .cwd = Dir(),
                                          .stdoutTo = StdoutTo::File,
                                          .stdoutFile = "log.txt",
                                          .appendOnlyStdoutFile = true});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFile(Dir() / "log.txt"),
            "earlier line\r\nExtra parameter: extra.txt\r\n");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Song.mus\tAndante\r\n");

  const std::string score = ReadFile(Dir() / "Song.mus");
  result = testing::RunClefdex({.args = {"toc.txt"},
                                .cwd = Dir(),
                                .stdoutTo = StdoutTo::File,
                                .stdoutFile = "Song.mus",
                                .appendOnlyStdoutFile = true});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, std::string(kReportStart) + "File access denied.\r\n");
  EXPECT_EQ(ReadFile(Dir() / "Song.mus"), score);
}

// Whether `path` has all of `attributes` as a handle on it tells them:
// Wine keeps them in an extended attribute, which not every file system of
// the host holds.
bool HasAttributes(const fs::path& path, DWORD attributes) {
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  FILE_BASIC_INFO info{};
  const bool got = file != INVALID_HANDLE_VALUE &&
                   GetFileInformationByHandleEx(file, FileBasicInfo, &info,
                                                sizeof info);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return got && (info.FileAttributes & attributes) == attributes;
}

// The table's create-or-truncate open refuses to empty an existing hidden
// or system file (desktop.ini), holding bytes or not; a new file is made
// whatever its name.
TEST_F(EndToEndTest, AnExistingHiddenOrSystemFileIsRefused) {
  AddScore("Song.mus", {.title = "Andante"});
  for (DWORD attributes : {DWORD{FILE_ATTRIBUTE_HIDDEN},
                           DWORD{FILE_ATTRIBUTE_SYSTEM}}) {
    for (const std::string kept : {"[.ShellClassInfo]\r\n", ""}) {
      fx::WriteText(Dir() / "desktop.ini", kept);
      ASSERT_TRUE(SetFileAttributesW((Dir() / "desktop.ini").c_str(),
                                     attributes));
      if (!HasAttributes(Dir() / "desktop.ini", attributes)) {
        GTEST_SKIP() << "the file system keeps no file attributes";
      }
      RunResult result = Run({"desktop.ini"});
      EXPECT_EQ(result.exitStatus, 1) << attributes;
      EXPECT_EQ(result.out,
                std::string(kReportStart) + "File access denied.\r\n");
      EXPECT_EQ(ReadFile(Dir() / "desktop.ini"), kept) << attributes;
      SetFileAttributesW((Dir() / "desktop.ini").c_str(),
                         FILE_ATTRIBUTE_NORMAL);
    }
  }
  RunResult result = Run({".toc"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ReadFile(Dir() / ".toc"), "Song.mus\tAndante\r\n");
}

TEST_F(EndToEndTest, AScoreHeldWithoutSharingIsReportedByItsErrorCode) {
  AddScore("Locked.mus", {.title = "Held"});
  AddScore("Free.mus", {.title = "Open"});
  LockedFile lock(Dir() / "Locked.mus");
  ASSERT_TRUE(lock.Locked());
  RunResult result = Run({"toc.txt"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "Cannot read the file: Locked.mus: I/O error 32\r\n");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Free.mus\tOpen\r\n");
}

// A program that may rename, delete or replace a score it holds (an
// editor, a sync client) opens it with DELETE access and shares it with
// everyone: the score is read all the same.
TEST_F(EndToEndTest, AScoreHeldWithDeleteAccessIsRead) {
  AddScore("Song.mus", {.title = "Held"});
  LockedFile held(Dir() / "Song.mus", GENERIC_READ | DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(held.Locked());
  RunResult result = Run({"toc.txt"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Song.mus\tHeld\r\n");
}

TEST_F(EndToEndTest, AnOutputHeldWithoutSharingEndsTheRun) {
  fx::WriteText(Dir() / "toc.txt", "kept\r\n");
  {
    LockedFile lock(Dir() / "toc.txt");
    ASSERT_TRUE(lock.Locked());
    RunResult result = Run({"toc.txt"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, std::string(kReportStart) + "I/O error 32.\r\n");
  }
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "kept\r\n");
}

// While another program opens and closes a score again and again for a
// moment's reading (sharing reading only, as sync clients, backup tools and
// viewers do), runs that name it as the output find it busy or see it for a
// score: none may empty it.
TEST_F(EndToEndTest, AScoreReadByAnotherProgramIsNeverEmptied) {
  const std::vector<unsigned char> bytes =
      fx::FinaleScore({.title = "Held"}, 3000);
  fx::WriteBytes(Dir() / "Score.mus", bytes);
  fs::create_directory(Dir() / "empty");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    const std::string path = (Dir() / "Score.mus").string();
    while (!done) {
      HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
      if (held != INVALID_HANDLE_VALUE) {
        Sleep(1);
        CloseHandle(held);
      }
    }
  });
  int refused = 0;
  for (int run = 0; run < 40; ++run) {
    RunResult result = Run({"empty", "Score.mus"});
    refused += result.exitStatus == 1 ? 1 : 0;
  }
  done = true;
  reader.join();
  EXPECT_EQ(refused, 40);
  EXPECT_EQ(ReadFile(Dir() / "Score.mus"),
            std::string(bytes.begin(), bytes.end()));
}

// A named pipe takes the table through the one connection it allows: the
// first handle is kept, never closed and opened again. A pipe that lets its
// client read as well takes the first, read-write open.
// A reader of standard output that has gone (ERROR_NO_DATA) chose to stop:
// the run ends with status 1 and no report anywhere, standard error
// included.
TEST_F(EndToEndTest, AStandardOutputWhoseReaderHasGoneEndsSilently) {
  AddScore("Song.mus", {.title = "Andante"});
  RunResult result = testing::RunClefdex(
      {.args = {"toc.txt", "extra.txt"},
       .cwd = Dir(),
       .stdoutTo = StdoutTo::Closed});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST_F(EndToEndTest, ANamedPipeAsOutputIsConnectedOnce) {
  AddScore("Song.mus", {.title = "Andante"});
  const std::string name =
      "\\\\.\\pipe\\clefdex-test-" + std::to_string(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                 nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::string received;
  std::thread reader([&] {
    ConnectNamedPipe(pipe, nullptr);
    char block[4096];
    DWORD count = 0;
    while (::ReadFile(pipe, block, sizeof block, &count, nullptr) && count > 0) {
      received.append(block, count);
    }
  });
  RunResult result = Run({name});
  reader.join();
  CloseHandle(pipe);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(received, "Song.mus\tAndante\r\n");
}

// A crash (here an access violation: a thread that the test starts in the
// program at address 0, while the program waits to write its table) ends
// with the failure report and status 1, not with Windows Error Reporting
// and the exception's code.
TEST_F(EndToEndTest, ACrashEndsWithTheFailureReport) {
  for (int i = 0; i < 50; ++i) {
    AddScore("Song" + std::to_string(i) + ".mus", {.title = "Andante"});
  }
  const std::string name = "\\\\.\\pipe\\clefdex-crash-" +
                           std::to_string(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1, 1, 0,
                                 nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  bool started = false;
  auto crash = [&](pid_t pid) {
    ConnectNamedPipe(pipe, nullptr);
    // The table's first bytes show that the program is writing it; the
    // pipe, never read, then keeps it waiting.
    DWORD waiting = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) &&
           waiting == 0) {
      Sleep(10);
    }
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE,
                                 static_cast<DWORD>(pid));
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, nullptr, nullptr,
                                       0, nullptr);
    started = thread != nullptr;
    if (thread) CloseHandle(thread);
    WaitForSingleObject(process, 30000);
    CloseHandle(process);
  };
  RunResult result = testing::RunClefdex(
      {.args = {".", name, "/t^f" + std::string(4000, '-')},
       .cwd = Dir(),
       .whileRunning = crash});
  CloseHandle(pipe);
  ASSERT_TRUE(started);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out,
            "Exception EAccessViolation in module clefdex.exe at 00401000.\n"
            "Access violation at address 00000000. Execution of address "
            "00000000.\r\n");
}


// The whole tree on Windows: a hidden system folder is entered as any
// other, a symbolic link to a folder is not, and paths are joined with a
// backslash.
TEST_F(EndToEndTest, ATreeEntersHiddenFoldersAndKeepsOutOfLinks) {
  fs::create_directories(Dir() / "Piano" / "Secret");
  fx::WriteBytes(Dir() / "Piano" / "Prelude.mus", fx::FinaleScore({.title = "P"}));
  fx::WriteBytes(Dir() / "Piano" / "Secret" / "Hidden.mus",
                 fx::FinaleScore({.title = "H"}));
  ASSERT_TRUE(SetFileAttributesW(
      (Dir() / "Piano" / "Secret").c_str(),
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  const bool linked = CreateSymbolicLinkW((Dir() / "ToPiano").c_str(),
                                          (Dir() / "Piano").c_str(),
                                          SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
  RunResult result = Run({"/s", "toc.txt", "/t^f"});
  SetFileAttributesW((Dir() / "Piano" / "Secret").c_str(),
                     FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFile(Dir() / "toc.txt"),
            "Piano\\Prelude.mus\r\nPiano\\Secret\\Hidden.mus\r\n")
      << (linked ? "with a link to Piano" : "no link could be made");
}

}  // namespace
}  // namespace clefdex::end_to_end_win32
