#pragma once

// The failure report's one writer.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/device.h"
#include "text/terminal_text.h"

namespace clefdex {

class Output;

/// The room a report written straight to a device keeps for the pieces
/// shown on a terminal: a piece takes at most three bytes for each of its
/// own there, so a program's name as long as any file name a system gives
/// (255 characters, two bytes each in a code page) is shown in it without
/// memory of its own.
inline constexpr std::size_t kReportRoom = 4096;

/// What WriteReport returns for a failed write whose failure carries no
/// code of its own.
inline constexpr int kReportNotWritten = -1;

/// Where the failure report goes, as the run decided it: a plain value of
/// places that outlive the report. The first way is the messages' output,
/// after the lines it holds, or, where none could be made, a standard
/// stream written straight; should that fail, but for a pipe whose reader
/// has gone (it chose to stop reading), `fallback`, written straight.
/// Nothing set: the report goes nowhere.
struct ReportPlace {
  Output* messages = nullptr;
  platform::Device* straight = nullptr;
  platform::Device* fallback = nullptr;
  /// The line end of a report written straight: the run's.
  std::string_view lineEnd = "\r\n";
  /// Room kept with kReportRoom's capacity, for a report written straight.
  std::string* room = nullptr;
};

/// Writes the failure report, `pieces` and then the line end, where
/// `place` says, through a fixed block, in the manner of err(3): it throws
/// nothing, and it allocates nothing where the room it renders in has the
/// capacity that a piece shown on a terminal needs (kReportRoom), so that
/// it serves when memory has run out and in a crash's handler. On a
/// terminal a piece from outside is shown as that terminal is to receive it
/// (AppendShown); one that needs memory that is not there goes byte by byte
/// in the form every terminal can safely be sent. Anywhere else every byte
/// goes as it is. The messages' output is closed once it took the report.
/// Returns 0 when every byte went out one way, else the last failed write's
/// code (EInOutError::Code) or kReportNotWritten.
int WriteReport(const ReportPlace& place,
                std::initializer_list<TextPiece> pieces) noexcept;

}  // namespace clefdex
