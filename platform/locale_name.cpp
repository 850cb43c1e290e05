// From a POSIX locale's name to the character set of its terminal.

#include "platform/locale_name.h"

namespace clefdex::platform {

namespace {

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `part` must be in lower case, since only `text` is folded.
bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  // The sum, unlike text.size() - part.size(), cannot wrap when `text` is the shorter; the loop
  // then never runs.
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < part.size() && AsciiLower(text[at + i]) == part[i]) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

}  // namespace

bool LocaleNamesUtf8(std::string_view locale) {
  return ContainsIgnoringCase(locale, "utf-8") ||
         ContainsIgnoringCase(locale, "utf8");
}

Charset LocaleCharset(std::string_view locale) {
  if (LocaleNamesUtf8(locale)) return Charset::Utf8;
  // Whole names, matched with case: "C.utf8" has already returned Utf8, and "C.ISO-8859-1" goes on
  // to EightBit.
  if (locale.empty() || locale == "C" || locale == "POSIX") {
    return Charset::Ascii;
  }
  return Charset::EightBit;
}

}  // namespace clefdex::platform
