// How a match is opened and read, one at a time and through the queue, when
// what the listing reported is no longer what is there: a name the listing
// reported as a regular file may be a FIFO, a socket, a directory or a link
// by the time it is opened. Only a regular file is read; a FIFO keeps its
// writer's bytes for its real reader.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <algorithm>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/read_queue.h"
#include "fixtures/finale_fixture.h"
#include "tests/support/temp_dir.h"

namespace clefdex::platform {
namespace {

namespace fs = std::filesystem;
using Result = FileRead::Result;

constexpr std::size_t kReadSize = 1024;
const std::string kWaiting = "bytes for the FIFO's own reader";

struct Case {
  const char* name;
  bool listedAsFile;  // what the listing reported
  Result result;
  std::size_t count = 0;
  int error = 0;
};

// The listing's claim beside what each name is now (see MakeFolder).
const std::vector<Case> kCases = {
    {"score.mus", true, Result::Read, kReadSize},
    {"short.mus", true, Result::Read, 300},
    {"fifo.mus", true, Result::NotAFile},
    {"to-fifo.mus", true, Result::NotAFile},
    {"to-zero.mus", true, Result::NotAFile},
    {"to-score.mus", true, Result::Read, kReadSize},
    {"socket.mus", true, Result::NotAFile},
    {"folder.mus", true, Result::Failed, 0, EISDIR},
    {"gone.mus", true, Result::Failed, 0, ENOENT},
    {"loop.mus", true, Result::Failed, 0, ELOOP},
    {"to-zero.mus", false, Result::NotAFile},
    {"to-fifo.mus", false, Result::NotAFile},
    {"to-score.mus", false, Result::Read, kReadSize},
    {"score.mus", false, Result::Read, kReadSize},
};

class MatchReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dir = temp_.path();
    score_ = fixtures::FinaleScore({.title = "Andante"}, 3000);
    fixtures::WriteBytes(dir / "score.mus", score_);
    fixtures::WriteBytes(dir / "short.mus",
                         std::vector<unsigned char>(score_.begin(),
                                                    score_.begin() + 300));
    ASSERT_EQ(mkfifo((dir / "fifo.mus").c_str(), 0644), 0);
    writer_ = open((dir / "fifo.mus").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer_, 0);
    ASSERT_EQ(write(writer_, kWaiting.data(), kWaiting.size()),
              static_cast<ssize_t>(kWaiting.size()));
    fs::create_symlink("fifo.mus", dir / "to-fifo.mus");
    fs::create_symlink("/dev/zero", dir / "to-zero.mus");
    fs::create_symlink("score.mus", dir / "to-score.mus");
    fs::create_symlink("loop.mus", dir / "loop.mus");
    fs::create_directory(dir / "folder.mus");
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir / "socket.mus").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address),
                   sizeof address),
              0);
    dirFd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd_, 0);
  }

  void TearDown() override {
    // The FIFO still holds every byte its writer left: nothing read it.
    std::string left(kWaiting.size() + 1, '\0');
    EXPECT_EQ(read(writer_, left.data(), left.size()),
              static_cast<ssize_t>(kWaiting.size()));
    left.resize(kWaiting.size());
    EXPECT_EQ(left, kWaiting);
    close(writer_);
    close(socket_);
    close(dirFd_);
  }

  void Expect(const Case& c, const FileRead& read,
              std::span<const unsigned char> bytes) {
    SCOPED_TRACE(std::string(c.name) +
                 (c.listedAsFile ? " listed as a file" : " listed as a link"));
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(read.error, c.error) << std::strerror(read.error);
    ASSERT_EQ(read.count, c.count);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + read.count,
                           score_.begin()));
  }

  testing::TempDir temp_;
  std::vector<unsigned char> score_;
  int writer_ = -1;
  int socket_ = -1;
  int dirFd_ = -1;
};

TEST_F(MatchReadTest, OneAtATimeReadsOnlyRegularFiles) {
  std::vector<unsigned char> buffer(kReadSize);
  for (const Case& c : kCases) {
    OpenMode mode;
    Expect(c, ReadMatch(dirFd_, c.name, c.listedAsFile, buffer, mode),
           buffer);
  }
}

TEST_F(MatchReadTest, TheQueueReadsOnlyRegularFiles) {
  // A depth smaller than the table: slots are used again while others are
  // in flight.
  auto queue = MakeReadQueue(dirFd_, kReadSize, 4);
  if (!queue) GTEST_SKIP() << "no queue of reads here (no io_uring)";
  std::size_t added = 0;
  for (const Case& c : kCases) {
    while (added < kCases.size() && queue->HasRoom()) {
      queue->Add(kCases[added].name, kCases[added].listedAsFile);
      ++added;
    }
    std::string name;
    std::span<const unsigned char> bytes;
    FileRead read;
    ASSERT_TRUE(queue->TakeOldest(name, bytes, read)) << std::strerror(errno);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(bytes.size(), read.count);
    Expect(c, read, bytes);
  }
  EXPECT_FALSE(queue->HasPending());
}

// Whether every read of "score.mus" through `queue`, listed as a file or
// not as `listings` say, is the whole of its first bytes. As many are in
// flight at once as the queue has room for.
bool EachReadIsWhole(ReadQueue& queue, std::initializer_list<bool> listings) {
  auto next = listings.begin();
  while (next != listings.end() || queue.HasPending()) {
    while (next != listings.end() && queue.HasRoom()) {
      queue.Add("score.mus", *next++);
    }
    std::string name;
    std::span<const unsigned char> bytes;
    FileRead read;
    if (!queue.TakeOldest(name, bytes, read)) return false;
    if (read.result != Result::Read || read.count != kReadSize) return false;
  }
  return true;
}

TEST_F(MatchReadTest, AScoreIsReadWithoutTouchingItsAccessTime) {
  // An access time older than a day and no newer than the last change:
  // under relatime, the usual mount option, a read sets it to now.
  constexpr time_t kLongAgo = 1'000'000'000;
  const timespec times[2] = {{.tv_sec = kLongAgo, .tv_nsec = 0},
                             {.tv_sec = kLongAgo, .tv_nsec = 0}};
  ASSERT_EQ(utimensat(dirFd_, "score.mus", times, 0), 0);
  std::vector<unsigned char> buffer(kReadSize);
  OpenMode mode;
  EXPECT_EQ(ReadMatch(dirFd_, "score.mus", true, buffer, mode).count,
            kReadSize);
  if (auto queue = MakeReadQueue(dirFd_, kReadSize, 4)) {
    EXPECT_TRUE(EachReadIsWhole(*queue, {true, false}));
  }
  struct stat after {};
  ASSERT_EQ(fstatat(dirFd_, "score.mus", &after, 0), 0);
  EXPECT_EQ(after.st_atim.tv_sec, kLongAgo);
}

TEST_F(MatchReadTest, AScoreOfSomeoneElsesIsReadAllTheSame) {
  // The kernel refuses O_NOATIME on a file of someone else's: nobody reads
  // root's score, one at a time and through the queue, several opens in
  // flight asking for the flag when the first is refused.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to read as nobody";
  ASSERT_EQ(fchmod(dirFd_, 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    std::vector<unsigned char> buffer(kReadSize);
    for (const bool listedAsFile : {true, false}) {
      OpenMode mode;
      const FileRead read =
          ReadMatch(dirFd_, "score.mus", listedAsFile, buffer, mode);
      if (read.result != Result::Read || read.count != kReadSize) _exit(11);
    }
    if (auto queue = MakeReadQueue(dirFd_, kReadSize, 4)) {
      if (!EachReadIsWhole(*queue, {true, true, false, false})) _exit(12);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: could not become nobody; 11: a read one at a time failed; "
         "12: a read through the queue failed";
}

}  // namespace
}  // namespace clefdex::platform
