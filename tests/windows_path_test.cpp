#include "platform/windows_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace clefdex {
namespace {

using platform::DevicePath;
using platform::DevicePathOf;
using platform::FileIdentity;
using platform::FollowLinkPath;
using platform::FolderToResolve;
using platform::kMaxLinksFollowed;
using platform::LinkChainLeadsElsewhere;
using platform::LinkLook;
using platform::IsSameFile;
using platform::IsVerbatimPath;
using platform::NamesDiskFile;
using platform::StreamOf;
using platform::VerbatimFolder;
using platform::WithoutStream;

struct FolderCase {
  const char* name;
  std::wstring path;  // verbatim, or as GetFullPathNameW gives it
  std::wstring folder;
};

class VerbatimFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(VerbatimFolderTest, GivesTheFolderInItsVerbatimForm) {
  EXPECT_EQ(VerbatimFolder(GetParam().path), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerbatimFolderTest,
    ::testing::ValuesIn(std::vector<FolderCase>{
        {"Drive", L"C:\\Scores\\", L"\\\\?\\C:\\Scores\\"},
        {"DriveWithoutBackslash", L"C:\\Scores", L"\\\\?\\C:\\Scores\\"},
        {"DriveRoot", L"C:\\", L"\\\\?\\C:\\"},
        {"Share", L"\\\\server\\share\\Scores\\",
         L"\\\\?\\UNC\\server\\share\\Scores\\"},
        {"DevicePath", L"\\\\.\\Z:\\d\\", L"\\\\?\\Z:\\d\\"},
        {"DevicePathToAShare", L"\\\\.\\UNC\\server\\share",
         L"\\\\?\\UNC\\server\\share\\"},
        {"VerbatimStaysAsItIs", L"\\\\?\\Z:\\d. \\", L"\\\\?\\Z:\\d. \\"},
        {"VerbatimShareStaysAsItIs", L"\\\\?\\UNC\\s\\x",
         L"\\\\?\\UNC\\s\\x\\"},
        {"ObjectRootIsVerbatim", L"\\??\\Z:\\d", L"\\\\?\\Z:\\d\\"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The name is resolved as given, so that its trailing blanks and dots go
// as the system drops them; a bare drive is its root.
TEST(FolderToResolveTest, AddsASeparatorToABareDriveAlone) {
  // To Windows, "C:" alone means the current directory of that drive, so it needs the backslash to
  // mean the root. "C:." asks for that current directory explicitly and must stay unchanged.
  const std::vector<std::pair<std::wstring, std::wstring>> cases = {
      {L"Scores ", L"Scores "},
      {L"Scores.", L"Scores."},
      {L"Scores\\", L"Scores\\"},
      {L".", L"."},
      {L"C:", L"C:\\"},
      {L"c:", L"c:\\"},
      {L"C:.", L"C:."},
      {L"C:\\Scores ", L"C:\\Scores "},
      {L"\\\\.\\C:\\Scores. ", L"\\\\.\\C:\\Scores. "},
  };
  for (const auto& [dir, resolved] : cases) {
    EXPECT_EQ(FolderToResolve(dir), resolved)
        << std::string(dir.begin(), dir.end());
  }
}

TEST(IsVerbatimPathTest, TellsThePathsNeverMadeFull) {
  EXPECT_TRUE(IsVerbatimPath(L"\\\\?\\C:\\x"));
  EXPECT_TRUE(IsVerbatimPath(L"\\??\\C:\\x"));
  EXPECT_FALSE(IsVerbatimPath(L"\\\\.\\C:\\x"));
  EXPECT_FALSE(IsVerbatimPath(L"//?/C:/x"));
  EXPECT_FALSE(IsVerbatimPath(L"C:\\??\\x"));
  EXPECT_FALSE(IsVerbatimPath(L"\\\\server\\share"));
}

struct DeviceCase {
  std::wstring fullPath;
  DevicePath device;
};

TEST(DevicePathOfTest, NamesTheDevicesThatAreOpenedTheirOwnWay) {
  const std::vector<DeviceCase> cases = {
      {L"\\\\.\\CON", DevicePath::Console},
      {L"\\\\.\\con", DevicePath::Console},
      {L"\\\\.\\CONOUT$", DevicePath::Console},
      {L"\\\\.\\COM1", DevicePath::CommPort},
      {L"\\\\.\\com12", DevicePath::CommPort},
      {L"\\\\.\\COM0", DevicePath::CommPort},
      {L"\\\\.\\LPT1", DevicePath::CommPort},
      {L"\\\\.\\lpt9", DevicePath::CommPort},
      {L"\\\\.\\PRN", DevicePath::CommPort},
      {L"\\\\.\\aux", DevicePath::CommPort},
      {L"\\\\.\\COM\u00B9", DevicePath::CommPort},
      {L"\\\\.\\lpt\u00B2", DevicePath::CommPort},
      {L"\\\\.\\LPT\u00B3", DevicePath::CommPort},
      {L"\\\\?\\COM1", DevicePath::CommPort},
      {L"\\\\?\\LPT\u00B9", DevicePath::CommPort},
      {L"\\\\?\\PRN", DevicePath::CommPort},
      {L"\\\\?\\NUL", DevicePath::None},
      {L"\\\\?\\CON", DevicePath::None},
      {L"\\\\.\\COM", DevicePath::None},
      {L"\\\\.\\COMX", DevicePath::None},
      {L"\\\\.\\COM\u00B9\u00B9", DevicePath::None},
      {L"\\\\.\\COM\u00B4", DevicePath::None},
      {L"\\\\.\\PRN1", DevicePath::None},
      {L"\\\\.\\NUL", DevicePath::None},
      {L"\\\\.\\pipe\\con", DevicePath::Pipe},
      {L"\\\\.\\PIPE\\toc", DevicePath::Pipe},
      {L"\\\\?\\pipe\\toc", DevicePath::Pipe},
      {L"\\\\server\\pipe\\toc", DevicePath::Pipe},
      {L"\\\\.\\pipe\\", DevicePath::None},
      {L"\\\\.\\pipes\\toc", DevicePath::None},
      {L"\\\\server\\share\\pipe\\toc", DevicePath::None},
      {L"C:\\pipe\\toc", DevicePath::None},
      {L"\\\\.\\CON\\x", DevicePath::None},
      {L"C:\\dir\\con.txt", DevicePath::None},
      {L"C:\\dir\\COM1", DevicePath::None},
      {L"\\\\?\\C:\\con", DevicePath::None},
      {L"\\\\?\\C:\\COM1", DevicePath::None},
      {L"\\\\server\\share\\con", DevicePath::None},
  };
  for (const DeviceCase& c : cases) {
    EXPECT_EQ(DevicePathOf(c.fullPath), c.device)
        << std::string(c.fullPath.begin(), c.fullPath.end());
  }
}

// The same file under two names may be two of its streams: the file's own,
// unnamed one, or a named one, whatever the letter case or the type given.
// A link is followed only to a file of a disk or a share: a pipe's or a
// device's name would have the open take a pipe instance from its server or
// set the device going.
TEST(NamesDiskFileTest, TellsAFileOfADiskFromPipesAndDevices) {
  const std::vector<std::pair<std::wstring, bool>> cases = {
      {L"Song.mus", true},
      {L"..\\Scores\\Song.mus", true},
      {L"\\??\\C:\\Scores\\Song.mus", true},
      {L"\\??\\z:\\Song.mus", true},
      {L"\\??\\UNC\\server\\share\\Song.mus", true},
      {L"\\??\\unc\\server\\share\\Song.mus", true},
      {L"\\??\\Volume{0a1b2c3d-0000-0000-0000-100000000000}\\Song.mus", true},
      {L"\\??\\pipe\\scores", false},
      {L"\\??\\COM1", false},
      {L"\\??\\NUL", false},
      {L"\\??\\C:", false},
      {L"\\Device\\NamedPipe\\scores", false},
      {L"\\Song.mus", false},
  };
  for (const auto& [name, disk] : cases) {
    EXPECT_EQ(NamesDiskFile(name), disk)
        << std::string(name.begin(), name.end());
  }
}

TEST(StreamOfTest, NamesTheStreamOfAPath) {
  // Only a colon in the last component, and not the drive's own, starts a stream name: d:x in the
  // middle of a path gives none. The name comes back in lower case, so LOG and log compare equal,
  // and ::$DATA is the unnamed stream, given as empty.
  const std::vector<std::pair<std::wstring, std::wstring>> cases = {
      {L"\\dir\\toc.txt", L""},
      {L"\\dir\\toc.txt::$DATA", L""},
      {L"\\dir\\toc.txt:log", L"log"},
      {L"\\dir\\toc.txt:LOG:$DATA", L"log"},
      {L"C:\\dir\\toc.txt", L""},
      {L"C:toc.txt:log", L"log"},
      {L"C:toc.txt", L""},
      {L"\\\\?\\C:\\d:x\\toc.txt", L""},
      {L"toc.txt:log", L"log"},
  };
  for (const auto& [path, stream] : cases) {
    EXPECT_EQ(StreamOf(path), stream)
        << std::string(path.begin(), path.end());
  }
}

TEST(WithoutStreamTest, GivesThePathOfTheStreamsFile) {
  // Cutting at the first colon would break these rows: C:toc.txt:log must keep its drive, and
  // \\?\C:\d:x\Song.mus:toc:$DATA loses only what follows Song.mus.
  const std::vector<std::pair<std::wstring, std::wstring>> cases = {
      {L"\\dir\\toc.txt", L"\\dir\\toc.txt"},
      {L"\\dir\\toc.txt:log", L"\\dir\\toc.txt"},
      {L"\\dir\\toc.txt::$DATA", L"\\dir\\toc.txt"},
      {L"\\\\?\\C:\\d:x\\Song.mus:toc:$DATA", L"\\\\?\\C:\\d:x\\Song.mus"},
      {L"C:toc.txt:log", L"C:toc.txt"},
      {L"C:toc.txt", L"C:toc.txt"},
      {L"Song.mus:toc", L"Song.mus"},
  };
  for (const auto& [path, file] : cases) {
    EXPECT_EQ(WithoutStream(path), file)
        << std::string(path.begin(), path.end());
  }
}

// Two handles on one file, or on two: known by the id where the file
// system gives one, and else by the final path, whichever stream it names.
TEST(IsSameFileTest, KnowsAFileByItsIdOrElseByItsFinalPath) {
  const FileIdentity file{.volume = 7, .id = {1, 2, 3},
                          .finalPath = L"\\\\?\\C:\\toc.txt"};
  // Differs from `file` in the id alone, so the unequal result below shows that the id outweighs
  // an identical final path.
  FileIdentity other = file;
  other.id[0] = 9;
  const FileIdentity noId{.volume = 7, .id = {},
                          .finalPath = L"\\\\?\\UNC\\dav\\s\\toc.txt"};
  // Still the same file as `noId`: the final paths have to be compared without their stream names.
  FileIdentity noIdStream = noId;
  noIdStream.finalPath += L":log";
  FileIdentity noIdElsewhere = noId;
  noIdElsewhere.finalPath = L"\\\\?\\UNC\\dav\\s\\other.txt";
  // With neither id nor path nothing proves a match, so this identity does not even equal itself.
  FileIdentity noIdNoPath = noId;
  noIdNoPath.finalPath.clear();
  // Keeps the same final path, so only the volume number can tell it from `noId`.
  FileIdentity onAnotherVolume = noId;
  onAnotherVolume.volume = 8;

  EXPECT_TRUE(IsSameFile(file, file));
  EXPECT_FALSE(IsSameFile(file, other));
  EXPECT_TRUE(IsSameFile(noId, noId));
  EXPECT_TRUE(IsSameFile(noId, noIdStream));
  EXPECT_FALSE(IsSameFile(noId, noIdElsewhere));
  EXPECT_FALSE(IsSameFile(noIdNoPath, noIdNoPath));
  EXPECT_FALSE(IsSameFile(noId, onAnotherVolume));
  EXPECT_FALSE(IsSameFile(file, noIdElsewhere));
}

// The path a link leads to, where `link` is the link's own path and
// `target` its substitute name; empty where it does not fit in `room`.
std::wstring Followed(const std::wstring& link, std::wstring_view target,
                      std::size_t room = 64) {
  EXPECT_LT(link.size(), room);
  std::vector<wchar_t> path(std::max(room, link.size() + 1), L'#');
  std::copy(link.begin(), link.end(), path.begin());
  std::size_t length = link.size();
  if (!FollowLinkPath(path, length, target)) return {};
  EXPECT_EQ(path[length], L'\0');
  return std::wstring(path.data(), length);
}

struct LinkCase {
  const char* name;
  std::wstring link;
  std::wstring target;
  std::wstring followed;
};

class FollowLinkPathTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(FollowLinkPathTest, GivesThePathTheLinkLeadsTo) {
  EXPECT_EQ(Followed(GetParam().link, GetParam().target, 128),
            GetParam().followed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FollowLinkPathTest,
    ::testing::ValuesIn(std::vector<LinkCase>{
        {"AbsoluteDrive", L"\\\\?\\C:\\a\\Song.mus", L"\\??\\D:\\b\\x.mus",
         L"\\\\?\\D:\\b\\x.mus"},
        {"AbsoluteShare", L"\\\\?\\C:\\a\\Song.mus",
         L"\\??\\UNC\\srv\\sh\\x.mus", L"\\\\?\\UNC\\srv\\sh\\x.mus"},
        {"RelativeInTheSameFolder", L"\\\\?\\C:\\a\\Song.mus", L"x.mus",
         L"\\\\?\\C:\\a\\x.mus"},
        {"RelativeWithDots", L"\\\\?\\C:\\a\\b\\Song.mus",
         L"..\\.\\c\\..\\d\\x.mus", L"\\\\?\\C:\\a\\d\\x.mus"},
        {"RelativeStopsAtTheDrive", L"\\\\?\\C:\\a\\Song.mus",
         L"..\\..\\..\\x.mus", L"\\\\?\\C:\\x.mus"},
        {"RelativeStopsAtTheShare", L"\\\\?\\UNC\\srv\\sh\\Song.mus",
         L"..\\..\\x.mus", L"\\\\?\\UNC\\srv\\sh\\x.mus"},
        {"RelativeStopsAtTheVolume",
         L"\\\\?\\Volume{1}\\a\\Song.mus", L"..\\..\\x.mus",
         L"\\\\?\\Volume{1}\\x.mus"},
        {"RelativeFolder", L"\\\\?\\C:\\a\\Link.mus", L"..\\b\\",
         L"\\\\?\\C:\\b"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FollowLinkPathTest, RefusesAPathThatDoesNotFitWithItsZero) {
  const std::wstring link = L"\\\\?\\C:\\a\\L";
  EXPECT_EQ(Followed(link, L"x.mus", 15), L"\\\\?\\C:\\a\\x.mus");
  EXPECT_EQ(Followed(link, L"xy.mus", 15), L"");
  EXPECT_EQ(Followed(link, L"\\??\\C:\\a\\x.mus", 15), L"\\\\?\\C:\\a\\x.mus");
  EXPECT_EQ(Followed(link, L"\\??\\C:\\a\\xy.mus", 15), L"");
}

// The links of a folder, as a fake look at each name answers them: a name
// that is a link to a disk file gives its target; "pipe" stands for a link
// to a named pipe or device.
class FakeLinks {
 public:
  explicit FakeLinks(std::map<std::wstring, std::wstring> links)
      : links_(std::move(links)) {}

  bool LeadsElsewhere(const std::wstring& name) {
    std::vector<wchar_t> path(256, L'\0');
    std::copy(name.begin(), name.end(), path.begin());
    return LinkChainLeadsElsewhere(
        path, name.size(), [&](const wchar_t* at, std::wstring_view& target) {
          looked_.push_back(at);
          const auto link = links_.find(at);
          if (link == links_.end()) return LinkLook::NoLink;
          if (link->second == L"pipe") return LinkLook::Elsewhere;
          target = link->second;
          return LinkLook::ToDisk;
        });
  }
  const std::vector<std::wstring>& Looked() const { return looked_; }

 private:
  std::map<std::wstring, std::wstring> links_;
  std::vector<std::wstring> looked_;
};

// A link to a file that is itself a link to a pipe leads to the pipe: every
// link of the chain is looked at, not only the first.
TEST(LinkChainTest, FollowsEveryLinkOfTheChain) {
  FakeLinks links({{L"\\\\?\\C:\\s\\A.mus", L"B.mus"},
                   {L"\\\\?\\C:\\s\\B.mus", L"\\??\\D:\\C.mus"},
                   {L"\\\\?\\D:\\C.mus", L"pipe"},
                   {L"\\\\?\\C:\\s\\Fine.mus", L"..\\t\\Real.mus"}});
  EXPECT_TRUE(links.LeadsElsewhere(L"\\\\?\\C:\\s\\A.mus"));
  EXPECT_EQ(links.Looked(),
            (std::vector<std::wstring>{L"\\\\?\\C:\\s\\A.mus",
                                       L"\\\\?\\C:\\s\\B.mus",
                                       L"\\\\?\\D:\\C.mus"}));
  EXPECT_FALSE(links.LeadsElsewhere(L"\\\\?\\C:\\s\\Fine.mus"));
  EXPECT_EQ(links.Looked().back(), L"\\\\?\\C:\\t\\Real.mus");
}

// A loop of links is left for the open to refuse, as the system refuses
// it, after as many links as the system follows.
TEST(LinkChainTest, LeavesALoopToTheOpen) {
  FakeLinks links({{L"\\\\?\\C:\\s\\A.mus", L"B.mus"},
                   {L"\\\\?\\C:\\s\\B.mus", L"A.mus"}});
  EXPECT_FALSE(links.LeadsElsewhere(L"\\\\?\\C:\\s\\A.mus"));
  EXPECT_EQ(links.Looked().size(), static_cast<std::size_t>(kMaxLinksFollowed));
}

}  // namespace
}  // namespace clefdex
