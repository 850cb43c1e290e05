// Runs the built clefdex against special files and odd names: FIFOs,
// devices and sockets among the scores and as the output, a file system
// that reports every size as 0, entries of every byte, the longest names.

#include "tests/support/fault_injection.h"

namespace clefdex::fault_injection {
namespace {

// -- FIFOs, devices, sockets, links and odd names ---------------------------

// A FIFO named as output is opened for writing only, as a shell would: the
// bytes another writer left in it stay there for its reader.
TEST_F(FaultInjectionTest, AFifoNamedAsOutputIsWrittenAndNeverRead) {
  AddScore("Song.mus", {.title = "Andante"});
  const fs::path fifoPath = Dir() / "toc.fifo";
  ASSERT_EQ(mkfifo(fifoPath.c_str(), 0644), 0);
  // Reader and writer at once, so that clefdex's open does not wait.
  int fifo = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  const std::string waiting = "a writer's bytes\n";
  ASSERT_EQ(write(fifo, waiting.data(), waiting.size()),
            static_cast<ssize_t>(waiting.size()));
  RunResult result = Run({.args = {"scores", "toc.fifo"}});
  std::string inFifo;
  char block[4096];
  for (ssize_t count; (count = read(fifo, block, sizeof block)) > 0;) {
    inFifo.append(block, static_cast<std::size_t>(count));
  }
  close(fifo);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(inFifo, waiting + "Song.mus\tAndante\r\n");
}

// The opens of `name` in a trace of open and openat calls, one line each.
std::vector<std::string> OpensOf(const std::string& trace,
                                 const std::string& name) {
  std::vector<std::string> opens;
  std::size_t start = 0;
  while (start < trace.size()) {
    std::size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(start, end - start);
    if (line.find("\"" + name + "\"") != std::string::npos) {
      opens.push_back(line);
    }
    start = end + 1;
  }
  return opens;
}

// A new output is made by one open, which fails should the name exist by
// then. An existing one is looked at through a descriptor that only reads,
// and opened for writing once, afterwards, without being created or
// emptied by that open: the check of the two descriptors takes the place
// of a second look. A score named as the output, and one that standard
// output appends to, are never opened for writing at all.
TEST_F(FaultInjectionTest, TheOutputIsOpenedForWritingOnlyOnceLetThrough) {
  if (testing::RunsUnderWrapper() || system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs strace, and no wrapper";
  }
  AddScore("Song.mus", {.title = "Andante"});
  const std::vector<unsigned char> score =
      fx::FinaleScore({.title = "Kept"}, 40);
  fx::WriteBytes(Dir() / "keep.mus", score);
  const fs::path log = Dir() / "opens.log";
  auto traced = [&](std::vector<std::string> args) {
    RunResult result =
        Run({.args = std::move(args),
             .launcher = UnderStrace({"-f", "-qq", "-e", "trace=open,openat",
                                      "-o", log.string()})});
    return std::pair(result, ReadFile(log));
  };
  {
    const auto [result, trace] = traced({"scores", "toc.txt"});
    EXPECT_EQ(result.exitStatus, 0);
    const std::vector<std::string> opens = OpensOf(trace, "toc.txt");
    ASSERT_EQ(opens.size(), 1u) << trace;
    EXPECT_NE(opens[0].find("O_CREAT|O_EXCL"), std::string::npos) << trace;
  }
  fx::WriteText(Dir() / "toc.txt", "old\r\n");
  {
    const auto [result, trace] = traced({"scores", "toc.txt"});
    EXPECT_EQ(result.exitStatus, 0);
    const std::vector<std::string> opens = OpensOf(trace, "toc.txt");
    ASSERT_EQ(opens.size(), 2u) << trace;
    EXPECT_NE(opens[0].find("O_RDONLY"), std::string::npos) << trace;
    EXPECT_NE(opens[1].find("O_WRONLY"), std::string::npos) << trace;
    EXPECT_EQ(opens[1].find("O_CREAT"), std::string::npos) << trace;
    EXPECT_EQ(opens[1].find("O_TRUNC"), std::string::npos) << trace;
    EXPECT_EQ(ReadFile(Dir() / "toc.txt"), "Song.mus\tAndante\r\n");
  }
  {
    const auto [result, trace] = traced({"scores", "keep.mus"});
    EXPECT_EQ(result.exitStatus, 1);
    const std::vector<std::string> opens = OpensOf(trace, "keep.mus");
    ASSERT_EQ(opens.size(), 1u) << trace;
    EXPECT_NE(opens[0].find("O_RDONLY"), std::string::npos) << trace;
    EXPECT_EQ(ReadFile(Dir() / "keep.mus"),
              std::string(score.begin(), score.end()));
  }
}

// A file system that reports the size of every file as 0, and that the
// kernel therefore reads as empty, but that hands over a file's bytes to a
// direct read (tests/support/sizeless_fs.c), mounted over Share() with its
// files in Backing().
class SizelessFileSystemTest : public FaultInjectionTest {
 protected:
  void SetUp() override {
    FaultInjectionTest::SetUp();
    if (std::string(CLEFDEX_SIZELESS_FS_EXE).empty()) {
      GTEST_SKIP() << "built without libfuse3 (Debian: libfuse3-dev)";
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "FUSE is not available here (/dev/fuse)";
    }
    fs::create_directory(Backing());
    fs::create_directory(Share());
  }

  fs::path Backing() const { return Dir() / "backing"; }
  fs::path Share() const { return Dir() / "share"; }

  bool Mount() {
    return share_.Mount(CLEFDEX_SIZELESS_FS_EXE,
                        {Backing().string(), Share().string()}, Share());
  }

  testing::FuseShare share_;
};

// A score there reads as empty, and its size says 0; named as the table,
// or handed over as standard output by "1<>", it is read once more past
// that size, directly, and refused as any score is.
TEST_F(SizelessFileSystemTest, AScoreThatReadsAsEmptyIsStillRefused) {
  AddScore("Song.mus", {.title = "Andante"});
  const std::vector<unsigned char> score =
      fx::FinaleScore({.title = "Kept"}, 2000);
  fx::WriteBytes(Backing() / "keep.mus", score);
  if (!Mount()) GTEST_SKIP() << "the file system cannot mount here";
  const fs::path onShare = Share() / "keep.mus";
  ASSERT_EQ(fs::file_size(onShare), 0u);
  ASSERT_EQ(ReadFile(onShare), "");

  RunResult named = Run({.args = {"scores", onShare.string()}});
  EXPECT_EQ(named.exitStatus, 1);
  EXPECT_EQ(named.out, Report("File access denied"));
  RunResult handedOver =
      Run({.args = {"scores"},
           .launcher = {"bash", "-c",
                        "exec \"$0\" \"$@\" 1<>" + onShare.string()}},
          Report("File access denied"));
  EXPECT_EQ(handedOver.exitStatus, 1);
  EXPECT_EQ(ReadFile(Backing() / "keep.mus"),
            std::string(score.begin(), score.end()));
}

// Makes, in Scores(), one of each kind of entry that the search must leave
// alone or report: FIFOs, a socket, devices (a node where the system lets the
// test make one, else only links to one), link loops, and links to a score
// and a folder. Returns the socket, to be closed after the run.
int AddEntriesOfEveryKind(const fs::path& scores) {
  fs::create_symlink("self.mus", scores / "self.mus");
  fs::create_symlink("pong.mus", scores / "ping.mus");
  fs::create_symlink("ping.mus", scores / "pong.mus");
  mkfifo((scores / "pipe.mus").c_str(), 0644);
  fs::create_symlink("pipe.mus", scores / "to-pipe.mus");
  fs::create_symlink("/dev/zero", scores / "zero.mus");
  mknod((scores / "null.mus").c_str(), S_IFCHR | 0666, makedev(1, 3));
  fs::create_directory(scores / "folder.mus");
  fs::create_symlink("folder.mus", scores / "to-folder.mus");
  fs::create_symlink("Song.mus", scores / "to-song.mus");
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sockPath = (scores / "sock.mus").string();
  if (sockPath.size() < sizeof address.sun_path) {
    std::strcpy(address.sun_path, sockPath.c_str());
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  return sock;
}

// Only regular files and folders are examined: a FIFO, socket or device,
// directly or through a link, gets no entry and no message; a link loop and
// a folder keep theirs.
TEST_F(FaultInjectionTest, OnlyFilesAndFoldersNamedAsScoresAreExamined) {
  AddScore("Song.mus", {.title = "Andante"});
  int sock = AddEntriesOfEveryKind(Scores());
  RunResult result = Run({.args = {"scores"}});
  close(sock);

  std::string expected;
  for (const auto& entry : fs::directory_iterator(Scores())) {
    const std::string name = entry.path().filename().string();
    if (name == "Song.mus" || name == "to-song.mus") {
      expected += name + "\tAndante\r\n";
    }
    if (name == "self.mus" || name == "ping.mus" || name == "pong.mus") {
      expected += "Cannot read the file: " + name + ": I/O error 40\r\n";  // ELOOP
    }
    if (name == "folder.mus" || name == "to-folder.mus") {
      expected += "Cannot read the file: " + name + ": File access denied\r\n";
    }
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, expected);
}

// The system calls that name each entry, from a trace of the run: the
// entry's name to the calls (openat, newfstatat, ...) that named it.
std::map<std::string, std::vector<std::string>> CallsByName(
    const std::string& trace) {
  std::map<std::string, std::vector<std::string>> calls;
  std::size_t start = 0;
  for (std::size_t end; (end = trace.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = trace.substr(start, end - start);
    std::size_t call = line.find_first_not_of("0123456789 ");
    std::size_t open = line.find('(', call);
    std::size_t quote = line.find('"', open);
    if (call == std::string::npos || open == std::string::npos ||
        quote == std::string::npos) {
      continue;
    }
    std::size_t close = line.find('"', quote + 1);
    calls[line.substr(quote + 1, close - quote - 1)].push_back(
        line.substr(call, open - call));
  }
  return calls;
}

// A regular file is opened with no look at it first (the directory read
// has said what it is); a link costs one look at its target; a FIFO, socket
// or device is never opened, nor is a link to one.
TEST_F(FaultInjectionTest, EachEntryCostsOnlyTheCallsItsKindNeeds) {
  if (system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot run here";
  }
  AddScore("Song.mus", {.title = "Andante"});
  int sock = AddEntriesOfEveryKind(Scores());
  const fs::path trace = Dir() / "trace.txt";
  RunResult result =
      Run({.args = {"scores"},
           .launcher = UnderStrace({"-f", "-qq", "-e", "trace=%file", "-o",
                                    trace.string()})});
  close(sock);
  EXPECT_EQ(result.exitStatus, 0);

  auto calls = CallsByName(ReadFile(trace));
  using Calls = std::vector<std::string>;
  EXPECT_EQ(calls["Song.mus"], Calls{"openat"});
  EXPECT_EQ(calls["folder.mus"], Calls{"openat"});
  for (const char* untouched : {"pipe.mus", "sock.mus", "null.mus"}) {
    EXPECT_EQ(calls[untouched], Calls{}) << untouched;
  }
  for (const char* link : {"to-pipe.mus", "zero.mus"}) {
    EXPECT_EQ(calls[link].size(), 1u) << link;
    EXPECT_NE(calls[link], Calls{"openat"}) << link;
  }
  EXPECT_EQ(calls["to-song.mus"].size(), 2u) << "a look, then the open";
}

// Every byte but "/" and the zero byte, as a name's digit.
std::string NameOf(unsigned number) {
  std::string name;
  for (int digit = 0; digit < 3; ++digit) {
    unsigned value = number % 254 + 1;
    if (value >= '/') ++value;
    name.push_back(static_cast<char>(value));
    number /= 254;
  }
  return name;
}

TEST_F(FaultInjectionTest, AHundredThousandEntriesOfEveryByteAreAllListed) {
  constexpr unsigned kEntries = 100000;
  const fs::path many = Scores() / "many";
  fs::create_directory(many);
  const char* suffixes[] = {".mus", ".MUS", ".Mus", ".muS"};
  const std::vector<unsigned char> score = fx::FinaleScore({.title = "T"});
  for (unsigned i = 0; i < kEntries; ++i) {
    std::string name = NameOf(i);
    if (i % 50 == 0) name += suffixes[i / 50 % 4];
    if (i % 50 == 25) name += ".mus";  // no signature, so no entry
    int fd = open((many / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    if (i % 50 == 0) {
      ASSERT_EQ(write(fd, score.data(), score.size()),
                static_cast<ssize_t>(score.size()));
    }
    close(fd);
  }
  std::string expected;
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(many)) {
    const std::string name = entry.path().filename().string();
    if (HasMusExtension(name) && fs::file_size(entry.path()) > 0) {
      expected += name + "\tT\r\n";
      ++entries;
    }
  }
  ASSERT_EQ(entries, kEntries / 50);

  RunResult result = Run({.args = {"scores/many", "toc.txt"}});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(ReadFile(Dir() / "toc.txt") == expected)
      << "the table differs from the listing";
}

TEST_F(FaultInjectionTest, TheLongestNameAndAHugeTemplateAreWrittenWhole) {
  const std::string longest = std::string(251, 'n') + ".mus";
  AddScore(longest, {.title = "Long"});
  AddScore("Short.mus", {.title = "Short"});
  const std::string huge(120000, '~');  // close to the limit of one argument
  RunResult result = Run({.args = {"scores", "/t^f" + huge + "^t"}});
  std::string expected;
  for (const auto& entry : fs::directory_iterator(Scores())) {
    std::string name = entry.path().filename().string();
    expected += name + huge + (name == longest ? "Long" : "Short") + "\r\n";
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.out == expected) << "the entries are not whole";
}

// Standard output may come non-blocking from whoever shares it: a full pipe
// then refuses a write for now (EAGAIN), which is no failure. The reader
// waits before it reads, so the pipe is certainly full.
TEST_F(FaultInjectionTest, ASlowReaderOfANonBlockingPipeGetsEveryByte) {
  AddScore("a.mus", {.title = "A"});
  AddScore("b.mus", {.title = "B"});
  const std::string huge(100000, '~');
  RunResult result =
      Run({.args = {"scores", "/t^t" + huge},
           .stdoutTo = StdoutTo::NonBlockingPipe,
           .whileRunning = [](pid_t) { usleep(300 * 1000); }});
  std::string expected;
  for (const auto& entry : fs::directory_iterator(Scores())) {
    expected += (entry.path().filename() == "a.mus" ? "A" : "B") + huge + "\r\n";
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.out == expected)
      << "got " << result.out.size() << " bytes: " << result.out.substr(0, 200);
}

// A folder whose path is longer than the system accepts cannot be tested as
// a directory, so it is taken as the output name, which cannot be created.
TEST_F(FaultInjectionTest, AFolderPathPastThePathLimitCreatesNothing) {
  const std::string step(200, 'p');
  std::string path = "scores";
  std::vector<int> levels = {open(Scores().c_str(), O_RDONLY | O_DIRECTORY)};
  while (path.size() <= 4096) {
    path += "/" + step;
    ASSERT_EQ(mkdirat(levels.back(), step.c_str(), 0755), 0);
    levels.push_back(openat(levels.back(), step.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(levels.back(), 0);
  }
  int deep = openat(levels.back(), "deep.mus", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(deep, 0);
  close(deep);

  RunResult result = Run({.args = {path}});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, Report("I/O error 36"));  // ENAMETOOLONG
  EXPECT_EQ(TakeSnapshot(Dir()).size(), 1u) << "nothing was created";

  // Removed level by level: the whole path is too long for the usual calls.
  unlinkat(levels.back(), "deep.mus", 0);
  for (std::size_t i = levels.size() - 1; i > 0; --i) {
    close(levels[i]);
    unlinkat(levels[i - 1], step.c_str(), AT_REMOVEDIR);
  }
  close(levels[0]);
}

}  // namespace
}  // namespace clefdex::fault_injection
