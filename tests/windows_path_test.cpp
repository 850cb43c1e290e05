/*
 * Pins down how Windows path strings are classified and rewritten: folders into verbatim form,
 * device names by the way they are opened, stream names split from file names, and two file
 * identities compared. Mostly, tables pair a wide path with its expected result; the folder table
 * runs as a parameterized suite with one named test per row, the others as loops inside a single
 * test. The identity test works on records filled in by hand, so it needs no open handles. The
 * tests share no state and can run in any order.
 */
#include "platform/windows_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clefdex {
namespace {

using platform::DevicePath;
using platform::DevicePathOf;
using platform::FileIdentity;
using platform::FolderToResolve;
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
      {L"\\\\.\\pipe\\con", DevicePath::None},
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

}  // namespace
}  // namespace clefdex
