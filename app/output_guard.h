#pragma once

#include "platform/platform.h"

namespace clefdex {

/// Where the table goes once the output named has been opened and checked.
enum class TocRoute {
  /// To the device that was opened, emptied first where it is a file.
  OpenedDevice,
  /// Through standard output, which already writes to that very file; it
  /// is not emptied, so the run's messages and entries keep their order.
  StandardOutput,
};

/// Decides from what the open found whether the table may be written there,
/// and empties a file that may. A file is emptied only once its first
/// bytes were read in full and hold no score; every doubt refuses and
/// leaves it as it is: a score, a file that holds bytes but cannot be read,
/// and a failure to read or examine it all throw EInOutError (access denied
/// for the first two, the failure's own otherwise). A FIFO or device is
/// never read.
TocRoute CheckOutput(platform::OpenedOutput& opened);

}  // namespace clefdex
