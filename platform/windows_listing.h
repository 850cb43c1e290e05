#pragma once

// The Windows rules for what a folder's listing tells of an entry, as pure
// values: the Windows platform layer hands over the attributes and the
// reparse tag that FindFirstFileExW gives, and decides here what they mean.

#include <cstdint>

#include "platform/folder.h"

namespace clefdex::platform {

/// What an entry is by its attributes (WIN32_FIND_DATAW's dwFileAttributes)
/// and, for a reparse point, its tag (dwReserved0). A special file of WSL
/// on NTFS (a socket, FIFO, or character or block device: the tags
/// IO_REPARSE_TAG_AF_UNIX, _LX_FIFO, _LX_CHR, _LX_BLK) is Special, passed
/// over as Linux passes such files over; any other reparse point (a link, a
/// junction, a file of a sync client) is Unknown, looked at when read.
ListedType ListedTypeOf(std::uint32_t attributes, std::uint32_t reparseTag);

/// Whether an entry's data is not all on the local disk, so that reading
/// its first bytes has the system fetch the file, whole where the sync
/// client's policy says so (FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS,
/// FILE_ATTRIBUTE_RECALL_ON_OPEN, FILE_ATTRIBUTE_OFFLINE).
bool IsKeptElsewhere(std::uint32_t attributes);

}  // namespace clefdex::platform
