#include "platform/windows_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clefdex {
namespace {

using platform::DevicePath;
using platform::DevicePathOf;
using platform::FolderToResolve;
using platform::IsVerbatimPath;
using platform::StreamOf;
using platform::VerbatimFolder;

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
      {L"\\\\.\\COM", DevicePath::Other},
      {L"\\\\.\\COMX", DevicePath::Other},
      {L"\\\\.\\COM\u00B9\u00B9", DevicePath::Other},
      {L"\\\\.\\COM\u00B4", DevicePath::Other},
      {L"\\\\.\\PRN1", DevicePath::Other},
      {L"\\\\.\\NUL", DevicePath::Other},
      {L"\\\\.\\pipe\\con", DevicePath::Other},
      {L"\\\\.\\CON\\x", DevicePath::Other},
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
TEST(StreamOfTest, NamesTheStreamOfAPath) {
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

}  // namespace
}  // namespace clefdex
