// What the listing of a folder does the same way on every system.

#include "platform/folder.h"

namespace clefdex::platform {

bool FolderListing::Next(ListedMatch& match) {
  int error = 0;
  if (NextOrError(match, error)) return true;
  if (error != 0) throw ReadError(error);
  return false;
}

}  // namespace clefdex::platform
