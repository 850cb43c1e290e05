#pragma once

// What a terminal is and does: its character set and width, whether two
// devices share a screen or one is a pipe, and the blanking of its row
// when an interrupt or a stop of job control comes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/device.h"

namespace clefdex::platform {

// The questions below are answered for the devices this layer hands out
// (StandardOutput, StandardError, OpenForWriting); any other
// device is answered as one that is no terminal and no pipe.

/// How `terminal` reads the bytes it is sent; EightBit for a device that
/// is no terminal.
inline Charset TerminalCharset(const Device& terminal) {
  return terminal.Facts().charset;
}

/// Appends `text`, in the system's code page, to `utf8`, decoded into
/// UTF-8; as it is where that code page is the bytes themselves (POSIX).
void AppendSystemTextAsUtf8(std::string_view text, std::string& utf8);

/// Whether the system's code page, from which AppendSystemTextAsUtf8
/// decodes, is UTF-8 (Windows's code page 65001); false on POSIX, whose
/// terminals take the locale's bytes as they are.
bool SystemTextIsUtf8();

/// How many columns wide `terminal` is now; 0 when it does not say or is no
/// terminal. Costs a system call.
std::size_t TerminalColumns(const Device& terminal);

/// Whether `one` and `other` are both terminals and one and the same: what
/// either writes shows on the same screen.
bool ShareScreen(const Device& one, const Device& other);

/// Whether `device` is a pipe with no name in the file system (or a
/// socket, as some shells join a pipeline with): what the shell's "|"
/// makes; nullopt where that cannot be told. Costs a few system calls.
std::optional<bool> IsUnnamedPipe(const Device& device);

/// The most columns that BlankRowOnInterrupt blanks.
inline constexpr std::size_t kMaxBlankOnInterrupt = 128;

/// The process's one registration for an interrupt (on POSIX SIGINT,
/// SIGTERM, SIGHUP or SIGQUIT; on the Windows console Ctrl-C, Ctrl-Break or
/// the closing of its window): should one come before the next call, the
/// first `columns` columns (at most kMaxBlankOnInterrupt) of the row the
/// cursor is on in `terminal` are blanked, the cursor left at the row's
/// start, and the process then ends by the signal as it would have without
/// this. A stop of job control (POSIX SIGTSTP, the terminal's Ctrl-Z)
/// blanks the row the same way before the process stops. 0, or a device
/// that is no terminal, clears the registration. The bytes for it are
/// ready beforehand: the interrupt allocates nothing. A signal the process
/// was started to ignore stays ignored.
void BlankRowOnInterrupt(const Device& terminal, std::size_t columns);

/// The bytes that draw the row again when the process goes on after a stop
/// of job control (POSIX SIGCONT), on the terminal of BlankRowOnInterrupt
/// while that registration lasts: `row`, of which the first
/// kMaxBlankOnInterrupt + 1 bytes are kept in room of the platform's own.
/// Empty: nothing is drawn. Where the system has no job control, nothing
/// is ever drawn.
void DrawRowAgainAfterStop(std::string_view row);

}  // namespace clefdex::platform
