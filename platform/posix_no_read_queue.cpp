// The POSIX systems without a queue of reads: every match is read one at a
// time.

#include "platform/read_queue.h"

namespace clefdex::platform {

std::unique_ptr<ReadQueue> MakeReadQueue(int, std::size_t, std::size_t) {
  return nullptr;
}

}  // namespace clefdex::platform
