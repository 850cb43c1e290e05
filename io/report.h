#pragma once

// The failure report's one writer.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/device.h"
#include "text/terminal_text.h"

namespace clefdex {

/// The room WriteReport's caller keeps for the pieces shown on a terminal:
/// a piece takes at most three bytes for each of its own there, so a
/// program's name as long as any file name a system gives (255 characters,
/// two bytes each in a code page) is shown in it without memory of its own.
inline constexpr std::size_t kReportRoom = 4096;

/// What WriteReport returns for a failed write whose failure carries no
/// code of its own.
inline constexpr int kReportNotWritten = -1;

/// Writes the failure report, `pieces` and then `lineEnd`, to `device`
/// through a fixed block, in the manner of err(3): it throws nothing, and
/// it allocates nothing where `room` has the capacity that a piece shown on
/// a terminal needs, so that it serves when memory has run out and in a
/// crash's handler. On a terminal a piece from outside is shown as a
/// terminal that reads `charset` is to receive it (AppendShown), rendered
/// in `room`; one that needs memory that is not there goes byte by byte in
/// the form every terminal can safely be sent. Anywhere else every byte
/// goes as it is. Returns 0 when every byte went out, else the failed
/// write's code (EInOutError::Code) or kReportNotWritten.
int WriteReport(platform::Device& device, platform::Charset charset,
                std::string_view lineEnd,
                std::initializer_list<TextPiece> pieces,
                std::string& room) noexcept;

}  // namespace clefdex
