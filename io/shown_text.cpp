#include "io/shown_text.h"

#include <string_view>

namespace clefdex {

namespace {

using platform::Charset;

// Text of the system's code page, decoded for the terminal.
void AppendShownSystemText(std::string_view text, SystemTextDecoder decode,
                           std::string& shown) {
  std::string decoded;
  decode(text, decoded);
  AppendShownUtf8(decoded, shown);
}

}  // namespace

void AppendShown(TextPiece piece, Charset charset, std::string& shown,
                 SystemTextDecoder decode) {
  if (piece.kind == TextKind::Own) {
    shown.append(piece.bytes);
    return;
  }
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
    AppendShownSystemText(piece.bytes, decode, shown);
  }
}

}  // namespace clefdex
