#include "platform/windows_listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace clefdex {
namespace {

using platform::IsKeptElsewhere;
using platform::ListedType;
using platform::ListedTypeOf;

// The documented values of the attributes and reparse tags that a
// listing's entry carries (winnt.h).
constexpr std::uint32_t kReadOnly = 0x1;
constexpr std::uint32_t kDirectory = 0x10;
constexpr std::uint32_t kArchive = 0x20;
constexpr std::uint32_t kDevice = 0x40;
constexpr std::uint32_t kReparsePoint = 0x400;
constexpr std::uint32_t kOffline = 0x1000;
constexpr std::uint32_t kPinned = 0x80000;
constexpr std::uint32_t kRecallOnOpen = 0x40000;
constexpr std::uint32_t kRecallOnDataAccess = 0x400000;

constexpr std::uint32_t kTagSymlink = 0xA000000C;
constexpr std::uint32_t kTagCloud = 0x9000001A;
constexpr std::uint32_t kTagLxSymlink = 0xA000001D;

struct TypeCase {
  const char* name;
  std::uint32_t attributes;
  std::uint32_t tag;
  ListedType type;
};

class ListedTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ListedTypeTest, TellsWhatTheEntryIs) {
  EXPECT_EQ(ListedTypeOf(GetParam().attributes, GetParam().tag),
            GetParam().type);
}

// A special file of WSL (a socket, FIFO or device made under WSL on NTFS)
// is passed over as Linux passes it over; a link, WSL's own included, and
// a sync client's file are looked at when read. The tag counts only on a
// reparse point: elsewhere dwReserved0 means nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListedTypeTest,
    ::testing::ValuesIn(std::vector<TypeCase>{
        {"File", kArchive, 0, ListedType::File},
        {"ReadOnlyFile", kReadOnly, 0, ListedType::File},
        {"Folder", kDirectory, 0, ListedType::Directory},
        {"Device", kDevice, 0, ListedType::Special},
        {"WslSocket", kReparsePoint | kArchive, 0x80000023,
         ListedType::Special},
        {"WslFifo", kReparsePoint, 0x80000024, ListedType::Special},
        {"WslCharacterDevice", kReparsePoint, 0x80000025, ListedType::Special},
        {"WslBlockDevice", kReparsePoint, 0x80000026, ListedType::Special},
        {"WslSymbolicLink", kReparsePoint, kTagLxSymlink, ListedType::Unknown},
        {"SymbolicLink", kReparsePoint, kTagSymlink, ListedType::Unknown},
        {"LinkToAFolder", kReparsePoint | kDirectory, kTagSymlink,
         ListedType::Unknown},
        {"CloudFile", kReparsePoint | kRecallOnDataAccess, kTagCloud,
         ListedType::Unknown},
        {"FifoTagWithoutReparsePoint", kArchive, 0x80000024, ListedType::File},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A file kept online only says so by any of the three attributes; one
// pinned to the disk, or a plain one, is local.
TEST(IsKeptElsewhereTest, IsToldByTheRecallAndOfflineAttributes) {
  EXPECT_TRUE(IsKeptElsewhere(kArchive | kRecallOnDataAccess));
  EXPECT_TRUE(IsKeptElsewhere(kReparsePoint | kRecallOnOpen));
  EXPECT_TRUE(IsKeptElsewhere(kOffline));
  EXPECT_FALSE(IsKeptElsewhere(kArchive | kPinned | kReparsePoint));
  EXPECT_FALSE(IsKeptElsewhere(kDirectory));
}

}  // namespace
}  // namespace clefdex
