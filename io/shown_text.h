#pragma once

// How text from outside is shown on a terminal or console: decoded into the
// terminal's character set, with every control character shown as "?".
// Files and pipes never pass through here: they get every byte as it is.

#include <string>
#include <string_view>

#include "platform/device.h"
#include "platform/terminal.h"
#include "text/terminal_text.h"

namespace clefdex {

/// Appends text in the system's code page to `utf8`, decoded into UTF-8.
using SystemTextDecoder = void (*)(std::string_view text, std::string& utf8);

/// Appends `piece` to `shown` as a terminal that reads `charset` is to
/// receive it:
/// - on an ASCII terminal, the bytes as they are, but for the controls
///   0x00-0x1F (TAB excepted) and 0x7F and every byte from 0x80 up, each
///   shown as "?"; a header field that is valid UTF-8 shows one "?" for
///   each character beyond ASCII instead;
/// - on an 8-bit terminal, the bytes as they are, but for the controls
///   0x00-0x1F (TAB excepted), 0x7F and 0x80-0x9F, each shown as "?";
/// - on a UTF-8 terminal, text as UTF-8, each byte that is not part of a
///   valid UTF-8 character as "?"; a header field that is not valid UTF-8
///   as a whole is Windows-1252 text instead, decoded;
/// - on a Unicode terminal, text decoded from the system's code page by
///   `decode`, a header field that is valid UTF-8 as UTF-8; where that code
///   page is UTF-8 (`systemTextIsUtf8`), text that is not valid UTF-8 is
///   Windows-1252 text, decoded, as on a UTF-8 terminal;
/// and in UTF-8 the control characters U+0000-U+001F (TAB excepted),
/// U+007F and U+0080-U+009F each shown as "?". A field at its limit that is
/// valid UTF-8 but for a last character cut short counts as UTF-8, the cut
/// character shown as one "?". Own text is appended as it is.
void AppendShown(
    TextPiece piece, platform::Charset charset, std::string& shown,
    SystemTextDecoder decode = platform::AppendSystemTextAsUtf8,
    bool systemTextIsUtf8 = platform::SystemTextIsUtf8());

}  // namespace clefdex
