// The rules of text shown to a person: UTF-8, Windows-1252, masking.

#include "text/terminal_text.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace clefdex {

namespace {

constexpr char kMask = '?';

// What stands for a character that cannot be told: U+FFFD.
constexpr char32_t kReplacementCharacter = 0xFFFD;

bool IsControlByte(unsigned char byte) {
  return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

bool IsInRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The length of the UTF-8 character that `lead` begins, or 0 when it
// begins none.
std::size_t LeadLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2 || lead > 0xF4) return 0;
  return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Whether `byte` may follow as byte `i` (1 and up) of the character that
// `lead` begins. The ranges of the second byte rule out overlong forms, the
// surrogates (ED A0-BF) and everything past U+10FFFF (F4 90 and up).
bool ContinuesAt(unsigned char lead, std::size_t i, unsigned char byte) {
  unsigned char low = 0x80, high = 0xBF;
  if (i == 1) {
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  return IsInRange(byte, low, high);
}

// How many bytes at the start of `text` are well formed as the beginning
// of one character, at most the character's length.
std::size_t WellFormedPart(std::string_view text) {
  unsigned char lead = static_cast<unsigned char>(text[0]);
  std::size_t length = LeadLength(lead);
  if (length == 0) return 0;
  std::size_t i = 1;
  while (i < length && i < text.size() &&
         ContinuesAt(lead, i, static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  return i;
}

// The length of the well-formed UTF-8 character that starts `text`, or 0
// when none does.
std::size_t CharacterLength(std::string_view text) {
  std::size_t length = LeadLength(static_cast<unsigned char>(text[0]));
  return length != 0 && WellFormedPart(text) == length ? length : 0;
}

// A C0 control but TAB, DEL, or a C1 control (U+0080-U+009F, C2 80-C2 9F).
bool IsControlCharacter(std::string_view character) {
  unsigned char lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return IsControlByte(lead);
  return character.size() == 2 && lead == 0xC2 &&
         static_cast<unsigned char>(character[1]) < 0xA0;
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

}  // namespace

// The length of the character at the end of `text` that is cut short there:
// the beginning of a well-formed character that has no room for the rest.
// 0 when the text does not end so.
std::size_t CutCharacterLength(std::string_view text) {
  for (std::size_t cut = 1; cut <= 3 && cut <= text.size(); ++cut) {
    std::string_view tail = text.substr(text.size() - cut);
    unsigned char lead = static_cast<unsigned char>(tail[0]);
    if (lead >= 0x80 && lead < 0xC0) continue;  // a continuation byte
    return LeadLength(lead) > cut && WellFormedPart(tail) == cut ? cut : 0;
  }
  return 0;
}

// UTF-8 text with its control characters masked; a byte that begins no
// well-formed character is masked too, whatever the terminal would make of
// it (a lone 0x9B included).
void AppendShownUtf8(std::string_view text, std::string& shown) {
  const std::size_t start = shown.size();
  shown.append(text);
  ShowUtf8InPlace(shown, start);
}

// Every character shown takes no more room than it had, so the text is
// rewritten over itself: `kept` never passes `at`.
void ShowUtf8InPlace(std::string& text, std::size_t start) {
  std::size_t kept = start;
  for (std::size_t at = start; at < text.size();) {
    const std::string_view rest = std::string_view(text).substr(at);
    const std::size_t length = CharacterLength(rest);
    if (length == 0 || IsControlCharacter(rest.substr(0, length))) {
      text[kept++] = kMask;
      at += std::max<std::size_t>(length, 1);
      continue;
    }
    for (std::size_t i = 0; i < length; ++i) text[kept++] = text[at++];
  }
  text.resize(kept);
}

void AppendShownUtf8AsAscii(std::string_view text, std::string& shown) {
  while (!text.empty()) {
    const std::size_t length = std::max<std::size_t>(CharacterLength(text), 1);
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    shown.push_back(length == 1 && lead < 0x80 && !IsControlByte(lead)
                        ? text[0]
                        : kMask);
    text.remove_prefix(length);
  }
}

// Bytes for a terminal that takes each byte as a character of an 8-bit set,
// where 0x80-0x9F are the C1 controls (0x9B starts an escape sequence), or
// for one that shows ASCII alone, where no byte from 0x80 up is known to
// show as meant: a UTF-8 terminal drops a lone 0xE9 from sight.
void AppendShownBytes(std::string_view text, bool asciiOnly,
                      std::string& shown) {
  const unsigned char highest = asciiOnly ? 0xFF : 0x9F;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    shown.push_back(IsControlByte(byte) || IsInRange(byte, 0x80, highest)
                        ? kMask
                        : c);
  }
}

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

void AppendFieldAsUtf8(std::string_view field, bool atLimit,
                       std::string& utf8) {
  const std::size_t cut = atLimit ? CutCharacterLength(field) : 0;
  const std::string_view whole = field.substr(0, field.size() - cut);
  if (IsValidUtf8(whole)) {
    utf8.append(whole);
    if (cut > 0) AppendUtf8(kReplacementCharacter, utf8);
    return;
  }
  for (char c : field) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const char32_t code =
        IsInRange(byte, 0x80, 0x9F) ? kWindows1252High[byte - 0x80] : byte;
    AppendUtf8(code == 0 ? byte : code, utf8);
  }
}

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

}  // namespace clefdex
