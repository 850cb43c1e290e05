#pragma once

// The run of the whole program, RunToc, and its exit statuses.

#include "app/score_folder.h"

namespace clefdex {

/// Exit statuses of the process.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

/// The whole run: reads the command line, writes the table of contents of
/// the directory and returns the exit status. platform::StartProcess must
/// have been called. `readMode` says how the folder's matches are read:
/// only the benchmark asks for another than the program's own.
int RunToc(ReadMode readMode = ReadMode::AheadWhenSlow);

}  // namespace clefdex
