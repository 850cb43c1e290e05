// The Windows rules for what a listing tells of an entry, as pure values.

#include "platform/windows_listing.h"

namespace clefdex::platform {

namespace {

// The documented values (winnt.h), written here so that the rules build
// and are tested on every system.
constexpr std::uint32_t kDirectory = 0x00000010;    // FILE_ATTRIBUTE_DIRECTORY
constexpr std::uint32_t kDevice = 0x00000040;       // FILE_ATTRIBUTE_DEVICE
constexpr std::uint32_t kOffline = 0x00001000;      // FILE_ATTRIBUTE_OFFLINE
constexpr std::uint32_t kReparsePoint = 0x00000400;  // _REPARSE_POINT
constexpr std::uint32_t kRecallOnOpen = 0x00040000;  // _RECALL_ON_OPEN
constexpr std::uint32_t kRecallOnDataAccess = 0x00400000;

constexpr std::uint32_t kTagAfUnix = 0x80000023;  // IO_REPARSE_TAG_AF_UNIX
constexpr std::uint32_t kTagLxFifo = 0x80000024;
constexpr std::uint32_t kTagLxChr = 0x80000025;
constexpr std::uint32_t kTagLxBlk = 0x80000026;

bool IsLinuxSpecialFile(std::uint32_t tag) {
  return tag == kTagAfUnix || tag == kTagLxFifo || tag == kTagLxChr ||
         tag == kTagLxBlk;
}

}  // namespace

ListedType ListedTypeOf(std::uint32_t attributes, std::uint32_t reparseTag) {
  if (attributes & kReparsePoint) {
    return IsLinuxSpecialFile(reparseTag) ? ListedType::Special
                                          : ListedType::Unknown;
  }
  if (attributes & kDirectory) return ListedType::Directory;
  if (attributes & kDevice) return ListedType::Special;
  return ListedType::File;
}

bool IsKeptElsewhere(std::uint32_t attributes) {
  return (attributes & (kRecallOnDataAccess | kRecallOnOpen | kOffline)) != 0;
}

}  // namespace clefdex::platform
