#pragma once

// The rules of text shown to a person: well-formed UTF-8, the characters of
// Windows-1252, and which bytes and characters are controls, shown as "?"
// so that a crafted score or file name cannot send escape sequences to the
// user's screen; and a header field's text as UTF-8 for a file of Unix
// text. Pure functions over bytes; which of them a given terminal needs is
// decided above (io/shown_text.h).

#include <cstddef>
#include <string>
#include <string_view>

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

/// Appends `text`, bytes of an 8-bit character set, each control byte
/// (0x00-0x1F but TAB, 0x7F, and the C1 controls 0x80-0x9F) as "?"; with
/// `asciiOnly`, every byte from 0x80 up as "?" too, for a terminal that
/// promises no more than ASCII.
void AppendShownBytes(std::string_view text, bool asciiOnly,
                      std::string& shown);

/// Appends UTF-8 `text`, each byte that is not part of a well-formed
/// character and each control character (U+0000-U+001F but TAB, U+007F,
/// U+0080-U+009F) as "?".
void AppendShownUtf8(std::string_view text, std::string& shown);

/// Shows in place, as AppendShownUtf8 would, the UTF-8 text that `text`
/// holds from `start` on: for text decoded straight into its place, with
/// no room needed beside it.
void ShowUtf8InPlace(std::string& text, std::size_t start);

/// Appends UTF-8 `text` for a terminal that shows ASCII alone: each
/// character beyond ASCII, each control character and each byte that is
/// not part of a well-formed character as one "?".
void AppendShownUtf8AsAscii(std::string_view text, std::string& shown);

/// Appends Windows-1252 `text` decoded into UTF-8, its control characters
/// and the five bytes it leaves undefined as "?".
void AppendShownWindows1252(std::string_view text, std::string& shown);

/// Appends the header field `field` as UTF-8, for a file or pipe of Unix
/// text, by the rule a UTF-8 terminal reads a field with: a field that is
/// well-formed UTF-8 stays as it is, any other is Windows-1252 text,
/// decoded. Nothing is masked: control characters stay as they are, and
/// the five bytes that Windows-1252 leaves undefined become the C1 controls
/// of the same number, as Windows decodes them. With `atLimit`, a field
/// that is UTF-8 but for a last character cut short there counts as UTF-8,
/// the cut character as U+FFFD.
void AppendFieldAsUtf8(std::string_view field, bool atLimit,
                       std::string& utf8);

/// How many bytes at the end of `text` are the start of a well-formed
/// UTF-8 character cut short there; 0 when the text does not end so.
std::size_t CutCharacterLength(std::string_view text);

/// `byte` in the form that a terminal of any character set may be sent on
/// its own: a control byte (TAB excepted) and every byte from 0x80 up as
/// "?", the rest as it is. Needs no memory, for the failure report when
/// memory has run out.
char ShownByteAlone(char byte);

/// Whether `text` is well-formed UTF-8: no stray or missing continuation
/// bytes, no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsValidUtf8(std::string_view text);

}  // namespace clefdex
