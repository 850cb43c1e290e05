#include "io/terminal_text.h"

#include <array>
#include <cstddef>

namespace clefdex {

namespace {

constexpr char kMask = '?';

using platform::Charset;

bool IsControlByte(unsigned char byte) {
  return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

bool IsInRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 character that starts `text`, or 0
// when none does. The ranges of the second byte rule out overlong forms,
// the surrogates (ED A0-BF) and everything past U+10FFFF (F4 90 and up).
std::size_t CharacterLength(std::string_view text) {
  auto byte = [&text](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0xC2 || lead > 0xF4) return 0;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (text.size() < length || !IsInRange(byte(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsInRange(byte(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

// A C0 control but TAB, DEL, or a C1 control (U+0080-U+009F, C2 80-C2 9F).
bool IsControlCharacter(std::string_view character) {
  unsigned char lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return IsControlByte(lead);
  return character.size() == 2 && lead == 0xC2 &&
         static_cast<unsigned char>(character[1]) < 0xA0;
}

// UTF-8 text with its control characters masked; a byte that begins no
// well-formed character is masked too, whatever the terminal would make of
// it (a lone 0x9B included).
void AppendShownUtf8(std::string_view text, std::string& shown) {
  while (!text.empty()) {
    std::size_t length = CharacterLength(text);
    if (length == 0) {
      shown.push_back(kMask);
      length = 1;
    } else if (IsControlCharacter(text.substr(0, length))) {
      shown.push_back(kMask);
    } else {
      shown.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
}

// Bytes for a terminal that takes each byte as a character of an 8-bit set,
// where 0x80-0x9F are the C1 controls (0x9B starts an escape sequence).
void AppendShownBytes(std::string_view text, std::string& shown) {
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    shown.push_back(IsControlByte(byte) || IsInRange(byte, 0x80, 0x9F) ? kMask
                                                                       : c);
  }
}

void AppendUtf8(char32_t code, std::string& text) {
  if (code < 0x80) {
    text.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (code >> 6)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xE0 | (code >> 12)));
    text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The characters of Windows-1252 at 0x80-0x9F; 0 where it defines none.
// Every other byte is the Unicode character of the same number.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Windows-1252 text in UTF-8, its control characters and its five
// undefined bytes masked.
void AppendShownWindows1252(std::string_view text, std::string& shown) {
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    char32_t code =
        IsInRange(byte, 0x80, 0x9F) ? kWindows1252High[byte - 0x80] : byte;
    if (code == 0 || (code < 0x80 && IsControlByte(byte))) {
      shown.push_back(kMask);
    } else {
      AppendUtf8(code, shown);
    }
  }
}

// Text of the system's code page, decoded by the terminal itself.
void AppendShownSystemText(std::string_view text,
                           const platform::Device& terminal,
                           std::string& shown) {
  std::string decoded;
  terminal.AppendSystemTextAsUtf8(text, decoded);
  AppendShownUtf8(decoded, shown);
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < part.size() && AsciiLower(text[at + i]) == part[i]) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

}  // namespace

char ShownByteAlone(char byte) {
  unsigned char value = static_cast<unsigned char>(byte);
  return IsControlByte(value) || value >= 0x80 ? kMask : byte;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = CharacterLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

void AppendShown(TextPiece piece, const platform::Device& terminal,
                 std::string& shown) {
  if (piece.kind == TextKind::Own) {
    shown.append(piece.bytes);
    return;
  }
  Charset charset = terminal.TerminalCharset();
  if (charset == Charset::EightBit) {
    AppendShownBytes(piece.bytes, shown);
    return;
  }
  // A header field may come from any system: its own bytes tell whether it
  // is UTF-8. Other text is in the character set of the system it runs on.
  bool isUtf8 = piece.kind == TextKind::Field ? IsValidUtf8(piece.bytes)
                                              : charset == Charset::Utf8;
  if (isUtf8) {
    AppendShownUtf8(piece.bytes, shown);
  } else if (charset == Charset::Utf8) {
    // A field from a score written on Windows, in its usual code page.
    AppendShownWindows1252(piece.bytes, shown);
  } else {
    AppendShownSystemText(piece.bytes, terminal, shown);
  }
}

bool LocaleNamesUtf8(std::string_view locale) {
  return ContainsIgnoringCase(locale, "utf-8") ||
         ContainsIgnoringCase(locale, "utf8");
}

}  // namespace clefdex
