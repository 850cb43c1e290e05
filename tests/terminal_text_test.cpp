#include "io/shown_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/device.h"
#include "platform/locale_name.h"
#include "tests/support/string_output.h"

namespace clefdex {
namespace {

using platform::Charset;
using platform::LocaleCharset;
using platform::LocaleNamesUtf8;
using testing::AppendLatin1AsUtf8;

struct ShownCase {
  const char* name;
  Charset charset;
  TextKind kind;
  std::string bytes;
  std::string shown;
};

class AppendShownTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(AppendShownTest, ShowsTheTextAsTheTerminalIsToReceiveIt) {
  const ShownCase& c = GetParam();
  std::string shown = "kept:";
  AppendShown({c.bytes, c.kind}, c.charset, shown, AppendLatin1AsUtf8);
  EXPECT_EQ(shown, "kept:" + c.shown);
}

constexpr Charset kUtf8 = Charset::Utf8;
constexpr Charset kEightBit = Charset::EightBit;
constexpr Charset kUnicode = Charset::Unicode;
constexpr Charset kAscii = Charset::Ascii;
constexpr TextKind kField = TextKind::Field;
constexpr TextKind kAtLimit = TextKind::FieldAtLimit;
constexpr TextKind kOutside = TextKind::Outside;
constexpr TextKind kOwn = TextKind::Own;

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendShownTest,
    ::testing::ValuesIn(std::vector<ShownCase>{
        // A UTF-8 terminal: fields in UTF-8 or else Windows-1252.
        {"Utf8FieldInWindows1252", kUtf8, kField, "Gymnop\xE9" "die",
         "Gymnop\xC3\xA9" "die"},
        {"Utf8FieldEuroAndEllipsis", kUtf8, kField, "\x80 \x85 \x9F",
         "\xE2\x82\xAC \xE2\x80\xA6 \xC5\xB8"},
        {"Utf8FieldUndefinedBytes", kUtf8, kField, "a\x81\x8D\x8F\x90\x9D" "b",
         "a?????b"},
        {"Utf8FieldInUtf8", kUtf8, kField,
         "Dvo\xC5\x99\xC3\xA1k \xF0\x9D\x84\x9E",
         "Dvo\xC5\x99\xC3\xA1k \xF0\x9D\x84\x9E"},
        {"Utf8FieldOnePartNotUtf8", kUtf8, kField, "\xC3\xA9\xE9",
         "\xC3\x83\xC2\xA9\xC3\xA9"},
        {"Utf8FieldControls", kUtf8, kField, "a\x1B[2J\tb\x7F\x01",
         "a?[2J\tb??"},
        {"Utf8FieldC1InUtf8", kUtf8, kField, "a\xC2\x9B" "1m\xC2\x80\xC2\xA0",
         "a?1m?\xC2\xA0"},
        {"Utf8FieldCsiInWindows1252", kUtf8, kField, "a\x9B" "1m\x1B",
         "a\xE2\x80\xBA" "1m?"},
        // A UTF-8 terminal: names and template text as UTF-8.
        {"Utf8NameInUtf8", kUtf8, kOutside, "F\xC3\xBC\xC3\x9F" "e.mus",
         "F\xC3\xBC\xC3\x9F" "e.mus"},
        {"Utf8NameNotUtf8", kUtf8, kOutside, "Gymnop\xE9" "die.mus",
         "Gymnop?die.mus"},
        {"Utf8NameLoneCsi", kUtf8, kOutside, "a\x9B" "1m", "a?1m"},
        {"Utf8NameC1", kUtf8, kOutside, "a\xC2\x9B" "1m\xC2\x85", "a?1m?"},
        {"Utf8NameControls", kUtf8, kOutside, "a\x1B\x07\t\x7F", "a??\t?"},
        {"Utf8NameOverlong", kUtf8, kOutside, "\xC0\xAF\xE0\x80\xAF", "?????"},
        {"Utf8NameSurrogate", kUtf8, kOutside, "\xED\xA0\x80", "???"},
        {"Utf8NamePastUnicode", kUtf8, kOutside, "\xF4\x90\x80\x80\xF5",
         "?????"},
        {"Utf8NameCutCharacter", kUtf8, kOutside, "\xE2\x82" "x\xE2", "??x?"},
        {"Utf8Largest", kUtf8, kOutside, "\xF4\x8F\xBF\xBF\xEF\xBF\xBF",
         "\xF4\x8F\xBF\xBF\xEF\xBF\xBF"},
        {"Utf8OwnText", kUtf8, kOwn, "Usage:\n\x1B", "Usage:\n\x1B"},
        // An 8-bit terminal: bytes as they are, but the C0 and C1 controls.
        {"EightBitField", kEightBit, kField, "\xE9\x80\x9B\x1B\x7F\t\xA0\xFF",
         "\xE9????\t\xA0\xFF"},
        {"EightBitNameUtf8C1", kEightBit, kOutside, "a\xC2\x9B" "1m",
         "a\xC2?1m"},
        {"EightBitOwnText", kEightBit, kOwn, "\x9B\n", "\x9B\n"},
        // An ASCII terminal (the C locale): nothing from 0x80 up; a field
        // that is UTF-8 shows one "?" for each character, any other one for
        // each byte, as the Windows-1252 characters they are.
        {"AsciiField", kAscii, kField,
         "Gymnop\xE9" "die \xC3\xA9\x9B\x1B\t\x7F", "Gymnop?die ????\t?"},
        {"AsciiFieldInUtf8", kAscii, kField, "Dvo\xC5\x99\xC3\xA1k", "Dvo??k"},
        {"AsciiFieldInUtf8Controls", kAscii, kField,
         "a\xC2\x9B\x1B\t\xF0\x9F\x8E\xB5\x7F", "a??\t??"},
        {"AsciiName", kAscii, kOutside, "Faur\xC3\xA9.mus\xFF", "Faur??.mus?"},
        {"AsciiNameInUtf8", kAscii, kOutside, "Faur\xC3\xA9", "Faur??"},
        {"AsciiAtLimit", kAscii, kAtLimit, "a\xE2\x80", "a?"},
        {"AsciiAtLimitUtf8", kAscii, kAtLimit, "\xC3\xA9x\xE2\x80", "?x?"},
        {"AsciiAtLimitRestNotUtf8", kAscii, kAtLimit, "\xE9x\xE2\x80",
         "?x??"},
        {"AsciiOwnText", kAscii, kOwn, "\x9B\n", "\x9B\n"},
        // A field at its limit, cut in the middle of a character.
        {"AtLimitCutUtf8", kUtf8, kAtLimit, "\xC3\x9Cx\xE2\x80", "\xC3\x9Cx?"},
        {"AtLimitCutLead", kUtf8, kAtLimit, "\xC3\x9Cx\xF0", "\xC3\x9Cx?"},
        {"AtLimitCutThreeOfFour", kUtf8, kAtLimit, "x\xF0\x9D\x84", "x?"},
        {"AtLimitWhole", kUtf8, kAtLimit, "\xC3\x9Cx", "\xC3\x9Cx"},
        {"AtLimitCutIsNoCharacter", kUtf8, kAtLimit, "x\xE0\x80",
         "x\xC3\xA0\xE2\x82\xAC"},
        {"AtLimitRestNotUtf8", kUtf8, kAtLimit, "Caf\xE9 \xC3",
         "Caf\xC3\xA9 \xC3\x83"},
        {"AtLimitControlBeforeCut", kUtf8, kAtLimit, "\x1B\xC3", "??"},
        {"NotAtLimitEndsOnALead", kUtf8, kField, "Caf\xE9", "Caf\xC3\xA9"},
        {"UnicodeAtLimitCutUtf8", kUnicode, kAtLimit, "\xC3\xA9\xE2\x80",
         "\xC3\xA9?"},
        // A Unicode console: the system's code page (ISO-8859-1 here), fields
        // in UTF-8 when they are.
        {"UnicodeName", kUnicode, kOutside, "Caf\xE9 \xC3\xA9",
         "Caf\xC3\xA9 \xC3\x83\xC2\xA9"},
        {"UnicodeNameC1AfterDecoding", kUnicode, kOutside, "a\x9B" "1m\x1B",
         "a?1m?"},
        {"UnicodeFieldInUtf8", kUnicode, kField, "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"UnicodeFieldInCodePage", kUnicode, kField, "Caf\xE9\x80",
         "Caf\xC3\xA9?"},
        {"UnicodeFieldC1InUtf8", kUnicode, kField, "\xC2\x9B" "1m", "?1m"},
        {"UnicodeOwnText", kUnicode, kOwn, "Exception at\n", "Exception at\n"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A console under the UTF-8 code page (65001): the system decodes UTF-8 (as
// it is, here), and text that is no UTF-8 is Windows-1252, as on a UTF-8
// terminal.
class AppendShownUtf8CodePageTest : public ::testing::TestWithParam<ShownCase> {
};

TEST_P(AppendShownUtf8CodePageTest, TakesTextThatIsNoUtf8AsWindows1252) {
  const ShownCase& c = GetParam();
  std::string shown = "kept:";
  AppendShown(
      {c.bytes, c.kind}, c.charset, shown,
      [](std::string_view text, std::string& utf8) { utf8.append(text); },
      /*systemTextIsUtf8=*/true);
  EXPECT_EQ(shown, "kept:" + c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendShownUtf8CodePageTest,
    ::testing::ValuesIn(std::vector<ShownCase>{
        {"FieldInUtf8", kUnicode, kField, "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"FieldInWindows1252", kUnicode, kField, "Caf\xE9\x80",
         "Caf\xC3\xA9\xE2\x82\xAC"},
        {"FieldUndefinedIn1252", kUnicode, kField, "a\x81", "a?"},
        {"NameInUtf8", kUnicode, kOutside, "\xE3\x81\x82.mus",
         "\xE3\x81\x82.mus"},
        {"NameWithAControl", kUnicode, kOutside, "a\x1B[1m", "a?[1m"},
        {"NameNotUtf8", kUnicode, kOutside, "Caf\xE9", "Caf\xC3\xA9"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Whether `shown` holds a control character: on an 8-bit terminal a byte
// of the C0 or C1 set, on the others a C0 or C1 character of UTF-8 text,
// which must be well formed.
::testing::AssertionResult ShowsNoControl(Charset charset,
                                          const std::string& shown) {
  for (std::size_t i = 0; i < shown.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(shown[i]);
    bool c1 = charset == kAscii      ? byte >= 0x80
              : charset == kEightBit ? byte >= 0x80 && byte <= 0x9F
                  : byte == 0xC2 && i + 1 < shown.size() &&
                        static_cast<unsigned char>(shown[i + 1]) < 0xA0;
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F || c1) {
      return ::testing::AssertionFailure() << "control at " << i;
    }
  }
  if (charset != kEightBit && charset != kAscii && !IsValidUtf8(shown)) {
    return ::testing::AssertionFailure() << "not UTF-8";
  }
  return ::testing::AssertionSuccess();
}

// Every text of one or two bytes, and of three bytes from those that begin,
// continue or break a character, is shown without a control character, on
// every kind of terminal, as a name and as a header field.
TEST(AppendShownTest, NoTextReachesATerminalWithAControlCharacter) {
  std::vector<std::string> texts;
  for (int first = 0; first < 256; ++first) {
    const char one = static_cast<char>(first);
    texts.push_back({one});
    for (int second = 0; second < 256; ++second) {
      texts.push_back({one, static_cast<char>(second)});
    }
  }
  using namespace std::string_view_literals;
  constexpr std::string_view telling =
      "\x00\x09\x1B\x41\x7F\x80\x85\x9B\x9F\xA0\xBF"
      "\xC0\xC2\xDF\xE0\xE2\xED\xEF\xF0\xF4\xF5\xFF"sv;
  ASSERT_EQ(telling.size(), 22u);
  for (char a : telling) {
    for (char b : telling) {
      for (char c : telling) texts.push_back({a, b, c});
    }
  }
  for (Charset charset : {kEightBit, kUtf8, kUnicode, kAscii}) {
    for (TextKind kind : {kOutside, kField, kAtLimit}) {
      for (const std::string& text : texts) {
        std::string shown;
        AppendShown({text, kind}, charset, shown, AppendLatin1AsUtf8);
        ASSERT_TRUE(ShowsNoControl(charset, shown))
            << ::testing::PrintToString(text) << " shown as "
            << ::testing::PrintToString(shown);
      }
    }
  }
}

TEST(LocaleNamesUtf8Test, FindsUtf8InAnyCaseAndSpelling) {
  for (const char* locale :
       {"en_US.UTF-8", "C.UTF-8", "C.utf8", "de_DE.Utf-8@euro", "UTF8",
        "fr_FR.uTf8"}) {
    EXPECT_TRUE(LocaleNamesUtf8(locale)) << locale;
  }
  for (const char* locale :
       {"C", "POSIX", "", "en_US", "en_US.ISO-8859-1", "de_DE@euro", "utf",
        "UTF-16", "ja_JP.eucJP"}) {
    EXPECT_FALSE(LocaleNamesUtf8(locale)) << locale;
  }
}

TEST(LocaleCharsetTest, UtfEightOrAsciiOrEightBitByTheName) {
  for (const char* locale : {"C.UTF-8", "en_US.utf8", "POSIX.UTF-8"}) {
    EXPECT_EQ(LocaleCharset(locale), kUtf8) << locale;
  }
  for (const char* locale : {"", "C", "POSIX"}) {
    EXPECT_EQ(LocaleCharset(locale), kAscii) << locale;
  }
  for (const char* locale : {"de_DE", "en_US.ISO-8859-1", "ru_RU.KOI8-R",
                             "de_DE@euro"}) {
    EXPECT_EQ(LocaleCharset(locale), kEightBit) << locale;
  }
}

TEST(IsValidUtf8Test, AcceptsOnlyWellFormedText) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("plain ASCII\t\x1B"));
  EXPECT_TRUE(IsValidUtf8("\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF"
                          "\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"));
  for (const char* bad :
       {"\x80", "\xC1\xBF", "\xC2", "\xE0\x9F\xBF", "\xED\xA0\x80",
        "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
        "\xFF", "ok\xE9"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << ::testing::PrintToString(bad);
  }
}

// A field into a file of Unix text: by the UTF-8 terminal's rule, but with
// nothing masked.
TEST(AppendFieldAsUtf8Test, KeepsUtf8AndDecodesWindows1252) {
  struct Case {
    std::string field;
    bool atLimit;
    std::string utf8;
  };
  for (const Case& c : std::vector<Case>{
           {"", false, ""},
           {"Gymnop\xE9" "die", false, "Gymnop\xC3\xA9" "die"},
           {"Dvo\xC5\x99\xC3\xA1k", false, "Dvo\xC5\x99\xC3\xA1k"},
           // Controls stay, in a UTF-8 field and in a Windows-1252 one.
           {"a\x0B" "b\x1B[2J\x7F", false, "a\x0B" "b\x1B[2J\x7F"},
           {"\x01\xE9", false, "\x01\xC3\xA9"},
           // 0x80-0x9F: the characters of Windows-1252, and the five it
           // leaves undefined as the C1 controls of the same number.
           {"\x80\x81\x8D\x8F\x90\x9D\x9F", false,
            "\xE2\x82\xAC\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"
            "\xC5\xB8"},
           // A character cut at the field's limit.
           {"Dvo\xC5", true, "Dvo\xEF\xBF\xBD"},
           {"Dvo\xC5", false, "Dvo\xC3\x85"},
           {"x\xE2\x82", true, "x\xEF\xBF\xBD"},
           {"\xE9\xC5", true, "\xC3\xA9\xC3\x85"},
       }) {
    std::string utf8 = "before|";
    AppendFieldAsUtf8(c.field, c.atLimit, utf8);
    EXPECT_EQ(utf8, "before|" + c.utf8) << ::testing::PrintToString(c.field);
  }
}

}  // namespace
}  // namespace clefdex
