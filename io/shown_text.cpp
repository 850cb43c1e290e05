#include "io/shown_text.h"

#include <string_view>

namespace clefdex {

namespace {

using platform::Charset;

// Text of the system's code page, decoded by the terminal itself.
void AppendShownSystemText(std::string_view text,
                           const platform::Device& terminal,
                           std::string& shown) {
  std::string decoded;
  terminal.AppendSystemTextAsUtf8(text, decoded);
  AppendShownUtf8(decoded, shown);
}

}  // namespace

void AppendShown(TextPiece piece, const platform::Device& terminal,
                 std::string& shown) {
  if (piece.kind == TextKind::Own) {
    shown.append(piece.bytes);
    return;
  }
  Charset charset = terminal.TerminalCharset();
  if (charset == Charset::EightBit || charset == Charset::Ascii) {
    AppendShownBytes(piece.bytes, charset == Charset::Ascii, shown);
    return;
  }
  // A header field may come from any system: its own bytes tell whether it
  // is UTF-8. Other text is in the character set of the system it runs on.
  // A field that fills its room may have lost the end of its last
  // character there: it is UTF-8 all the same when the rest is.
  std::string_view whole = piece.bytes;
  std::size_t cut = piece.kind == TextKind::FieldAtLimit
                        ? CutCharacterLength(piece.bytes)
                        : 0;
  whole.remove_suffix(cut);
  bool isField = piece.kind != TextKind::Outside;
  bool isUtf8 = isField ? IsValidUtf8(whole) : charset == Charset::Utf8;
  if (isUtf8) {
    AppendShownUtf8(whole, shown);
    if (cut > 0) shown.push_back('?');
  } else if (charset == Charset::Utf8) {
    // A field from a score written on Windows, in its usual code page.
    AppendShownWindows1252(piece.bytes, shown);
  } else {
    AppendShownSystemText(piece.bytes, terminal, shown);
  }
}

}  // namespace clefdex
