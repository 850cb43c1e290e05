#pragma once

// How text from outside is shown on a terminal or console: decoded into the
// terminal's character set, with every control character shown as "?", so
// that a crafted score or file name cannot send escape sequences to the
// user's screen. Files and pipes never pass through here: they get every
// byte as it is.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace clefdex {

/// What a piece of a line holds, which decides how a terminal shows it.
enum class TextKind {
  Own,      ///< the program's own constant text (ASCII), shown as it is
  Outside,  ///< text from outside: names, parameters, templates, reasons
  Field,    ///< a text field of a score header
  /// a text field that fills all the room the header gives it, so that
  /// its last character may have been cut off there
  FieldAtLimit,
};

/// A piece of a line and the kind of its text.
struct TextPiece {
  std::string_view bytes;
  TextKind kind;
};

/// Where a header field lies in a line: `length` bytes from `offset`;
/// `atLimit` when the field fills all its room in the header.
struct FieldRange {
  std::size_t offset;
  std::size_t length;
  bool atLimit = false;
};

/// Appends `piece` to `shown` as `terminal` is to receive it:
/// - on an ASCII terminal, the bytes as they are, but for the controls
///   0x00-0x1F (TAB excepted) and 0x7F and every byte from 0x80 up, each
///   shown as "?";
/// - on an 8-bit terminal, the bytes as they are, but for the controls
///   0x00-0x1F (TAB excepted), 0x7F and 0x80-0x9F, each shown as "?";
/// - on a UTF-8 terminal, text as UTF-8, each byte that is not part of a
///   valid UTF-8 character as "?"; a header field that is not valid UTF-8
///   as a whole is Windows-1252 text instead, decoded;
/// - on a Unicode terminal, text decoded by the terminal from the system's
///   code page, a header field that is valid UTF-8 as UTF-8;
/// and in UTF-8 the control characters U+0000-U+001F (TAB excepted),
/// U+007F and U+0080-U+009F each shown as "?". A field at its limit that is
/// valid UTF-8 but for a last character cut short counts as UTF-8, the cut
/// character shown as one "?". Own text is appended as it is.
void AppendShown(TextPiece piece, const platform::Device& terminal,
                 std::string& shown);

/// `byte` in the form that a terminal of any character set may be sent on
/// its own: a control byte (TAB excepted) and every byte from 0x80 up as
/// "?", the rest as it is. Needs no memory, for the failure report when
/// memory has run out.
char ShownByteAlone(char byte);

/// Whether `text` is well-formed UTF-8: no stray or missing continuation
/// bytes, no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsValidUtf8(std::string_view text);

/// Whether a locale name, the value of LC_ALL, LC_CTYPE or LANG, names the
/// character set UTF-8 ("UTF-8" or "utf8" in any letter case, anywhere in
/// the name, as in "en_US.UTF-8" or "C.utf8").
bool LocaleNamesUtf8(std::string_view locale);

/// The character set of a terminal under the locale `locale`, the value of
/// the first of LC_ALL, LC_CTYPE and LANG that is set and not empty (empty
/// when none is): UTF-8 where the name says so; ASCII for "C", "POSIX" and
/// no locale at all, which promise no more than that; for any other name
/// (an ISO-8859 or KOI8 locale, or one without a codeset such as "de_DE")
/// an 8-bit set.
platform::Charset LocaleCharset(std::string_view locale);

}  // namespace clefdex
