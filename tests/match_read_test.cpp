// How a match is opened and read, by the caller and by the reads ahead, when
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
#include <memory>
#include <span>
#include <vector>

#include "app/read_ahead.h"
#include "fixtures/finale_fixture.h"
#include "platform/folder.h"
#include "platform/native_name.h"
#include "tests/support/temp_dir.h"

namespace clefdex {
namespace {

namespace fs = std::filesystem;
using platform::FolderListing;
using platform::ListedMatch;
using platform::ListedType;
using platform::MatchRead;
using Result = MatchRead::Result;

constexpr std::size_t kReadSize = 1024;
const std::string kWaiting = "bytes for the FIFO's own reader";

constexpr ListedType kFile = ListedType::File;
constexpr ListedType kUntyped = ListedType::Unknown;

struct Case {
  const char* name;
  ListedType listed;  // what the listing reported
  Result result;
  std::size_t count = 0;
  int error = 0;
};

// The listing's claim beside what each name is now (see MakeFolder).
const std::vector<Case> kCases = {
    {"score.mus", kFile, Result::Read, kReadSize},
    {"short.mus", kFile, Result::Read, 300},
    {"fifo.mus", kFile, Result::NotAFile},
    {"to-fifo.mus", kFile, Result::NotAFile},
    {"to-zero.mus", kFile, Result::NotAFile},
    {"to-score.mus", kFile, Result::Read, kReadSize},
    {"socket.mus", kFile, Result::NotAFile},
    {"folder.mus", kFile, Result::Failed, 0, EISDIR},
    {"gone.mus", kFile, Result::Failed, 0, ENOENT},
    {"loop.mus", kFile, Result::Failed, 0, ELOOP},
    {"to-zero.mus", kUntyped, Result::NotAFile},
    {"to-fifo.mus", kUntyped, Result::NotAFile},
    {"to-score.mus", kUntyped, Result::Read, kReadSize},
    {"score.mus", kUntyped, Result::Read, kReadSize},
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
    listing_ = std::make_shared<FolderListing>(
        platform::NativeNameOf(dir.string()));
    ASSERT_EQ(listing_->Start(), platform::ListingStart::Listed);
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
  }

  static ListedMatch Listed(const char* name, ListedType type) {
    return {.name = name, .units = name, .type = type};
  }

  MatchRead Read(const char* name, ListedType type,
                 std::span<unsigned char> buffer) const {
    return listing_->Read(Listed(name, type), buffer);
  }

  void Expect(const Case& c, const MatchRead& read,
              std::span<const unsigned char> bytes) {
    SCOPED_TRACE(std::string(c.name) +
                 (c.listed == kFile ? " listed as a file" : " untyped"));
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
  std::shared_ptr<FolderListing> listing_;
};

TEST_F(MatchReadTest, OneAtATimeReadsOnlyRegularFiles) {
  std::vector<unsigned char> buffer(kReadSize);
  for (const Case& c : kCases) Expect(c, Read(c.name, c.listed, buffer), buffer);
}

// More matches than the window holds, so that slots are used again while
// others are in flight.
TEST_F(MatchReadTest, TheReadsAheadReadOnlyRegularFiles) {
  ReadAhead ahead(listing_, kReadSize);
  std::size_t added = 0;
  for (std::size_t i = 0; i < 3 * kCases.size() * ReadAhead::kWindow / 10; ++i) {
    while (ahead.HasRoom()) {
      const Case& next = kCases[added++ % kCases.size()];
      ahead.Add(Listed(next.name, next.listed));
    }
    const Case& c = kCases[i % kCases.size()];
    const ReadAhead::Done done = ahead.Oldest({});
    EXPECT_EQ(done.match.name, c.name);
    EXPECT_EQ(done.bytes.size(), done.read.count);
    Expect(c, done.read, done.bytes);
    ahead.Pop();
  }
  // Every read taken, so that the workers are joined rather than let go:
  // a later test forks, which wants a process with no other thread.
  while (ahead.HasPending()) {
    ahead.Oldest({});
    ahead.Pop();
  }
}

// Whether every read of "score.mus", listed as `listings` say, is the whole
// of its first bytes, by the caller and by the reads ahead.
bool EachReadIsWhole(const std::shared_ptr<FolderListing>& listing,
                     std::initializer_list<ListedType> listings) {
  std::vector<unsigned char> buffer(kReadSize);
  ReadAhead ahead(listing, kReadSize);
  for (const ListedType type : listings) {
    const ListedMatch match{.name = "score.mus", .units = "score.mus", .type = type};
    const MatchRead read = listing->Read(match, buffer);
    if (read.result != Result::Read || read.count != kReadSize) return false;
    ahead.Add(match);
  }
  while (ahead.HasPending()) {
    const ReadAhead::Done done = ahead.Oldest({});
    if (done.read.result != Result::Read || done.read.count != kReadSize) {
      return false;
    }
    ahead.Pop();
  }
  return true;
}

TEST_F(MatchReadTest, AScoreIsReadWithoutTouchingItsAccessTime) {
  // An access time older than a day and no newer than the last change:
  // under relatime, the usual mount option, a read sets it to now.
  constexpr time_t kLongAgo = 1'000'000'000;
  const timespec times[2] = {{.tv_sec = kLongAgo, .tv_nsec = 0},
                             {.tv_sec = kLongAgo, .tv_nsec = 0}};
  const fs::path score = temp_.path() / "score.mus";
  ASSERT_EQ(utimensat(AT_FDCWD, score.c_str(), times, 0), 0);
  EXPECT_TRUE(EachReadIsWhole(listing_, {kFile, kUntyped}));
  struct stat after {};
  ASSERT_EQ(stat(score.c_str(), &after), 0);
  EXPECT_EQ(after.st_atim.tv_sec, kLongAgo);
}

TEST_F(MatchReadTest, AScoreOfSomeoneElsesIsReadAllTheSameAndOursUntouched) {
  // The kernel refuses O_NOATIME on a file of someone else's: nobody reads
  // root's score, by the caller and ahead, and then a score of its own,
  // whose access time no read of the other may have let be marked.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to read as nobody";
  ASSERT_EQ(chmod(temp_.path().c_str(), 0777), 0);
  const fs::path own = temp_.path() / "own.mus";
  fixtures::WriteBytes(own, score_);
  ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
  constexpr time_t kLongAgo = 1'000'000'000;
  const timespec times[2] = {{.tv_sec = kLongAgo, .tv_nsec = 0},
                             {.tv_sec = kLongAgo, .tv_nsec = 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, own.c_str(), times, 0), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    if (!EachReadIsWhole(listing_, {kFile, kFile, kUntyped, kUntyped})) {
      _exit(11);
    }
    std::vector<unsigned char> buffer(kReadSize);
    const ListedMatch mine{.name = "own.mus", .units = "own.mus", .type = kFile};
    if (listing_->Read(mine, buffer).count != kReadSize) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: could not become nobody; 11: a read of root's score failed; "
         "12: a read of nobody's own score failed";
  struct stat after {};
  ASSERT_EQ(stat(own.c_str(), &after), 0);
  EXPECT_EQ(after.st_atim.tv_sec, kLongAgo);
}

}  // namespace
}  // namespace clefdex
