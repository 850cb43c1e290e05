#include "io/shown_text.h"
#include "platform/device.h"

#include <string_view>

namespace clefdex {

namespace {

using platform::Charset;

// Text of the system's code page, decoded for the terminal where it is to
// stand, and shown there.
void AppendShownSystemText(std::string_view text, SystemTextDecoder decode,
                           std::string& shown) {
  const std::size_t start = shown.size();
  decode(text, shown);
  ShowUtf8InPlace(shown, start);
}

// A header field may come from any system: its own bytes tell whether it
// is UTF-8. A field that fills its room may have lost the end of its last
// character there: it is UTF-8 all the same when the rest is. `cut` is
// then the length of that last part.
bool IsUtf8Field(TextPiece piece, std::size_t& cut) {
  if (piece.kind == TextKind::Own || piece.kind == TextKind::Outside) {
    return false;
  }
  cut = piece.kind == TextKind::FieldAtLimit ? CutCharacterLength(piece.bytes)
                                             : 0;
  return IsValidUtf8(piece.bytes.substr(0, piece.bytes.size() - cut));
}

}  // namespace

void AppendShown(TextPiece piece, Charset charset, std::string& shown,
                 SystemTextDecoder decode, bool systemTextIsUtf8) {
  if (piece.kind == TextKind::Own) {
    shown.append(piece.bytes);
    return;
  }
  std::size_t cut = 0;
  const bool isUtf8Field = IsUtf8Field(piece, cut);
  const std::string_view whole =
      piece.bytes.substr(0, piece.bytes.size() - cut);
  if (charset == Charset::Ascii && isUtf8Field) {
    // One "?" for each character that ASCII lacks, not one for each byte.
    AppendShownUtf8AsAscii(whole, shown);
    if (cut > 0) shown.push_back('?');
    return;
  }
  if (charset == Charset::EightBit || charset == Charset::Ascii) {
    AppendShownBytes(piece.bytes, charset == Charset::Ascii, shown);
    return;
  }
  // Text other than a field is in the character set of the system it runs
  // on.
  const bool isField = piece.kind != TextKind::Outside;
  if (isField ? isUtf8Field : charset == Charset::Utf8) {
    AppendShownUtf8(whole, shown);
    if (cut > 0) shown.push_back('?');
  } else if (charset == Charset::Utf8 ||
             (systemTextIsUtf8 && !IsValidUtf8(piece.bytes))) {
    // A field from a score written on Windows, in its usual code page.
    AppendShownWindows1252(piece.bytes, shown);
  } else {
    AppendShownSystemText(piece.bytes, decode, shown);
  }
}

}  // namespace clefdex
