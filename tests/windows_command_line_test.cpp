#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clefdex {
namespace {

using platform::SplitCommandLine;

struct SplitCase {
  const char* name;
  std::string commandLine;
  std::vector<std::string> parameters;
};

// Each byte of `text` as the unit of the same number: ASCII as itself, a
// byte from 128 up as a Latin-1 letter (0xA0, a no-break space, included).
std::wstring Widened(const std::string& text) {
  std::wstring wide;
  for (char c : text) wide.push_back(static_cast<unsigned char>(c));
  return wide;
}

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, YieldsTheParameters) {
  const SplitCase& c = GetParam();
  std::vector<std::wstring> expected;
  for (const std::string& p : c.parameters) expected.push_back(Widened(p));
  EXPECT_EQ(SplitCommandLine(Widened(c.commandLine)), expected)
      << c.commandLine;
}

const std::string kLongToken(300, 'x');

const std::vector<SplitCase> kSplitCases = {
        {"Empty", "", {}},
        {"ProgramOnly", "clefdex.exe", {}},
        {"ProgramAndBlanks", "clefdex.exe   \t ", {}},
        {"BlanksAndTabsSeparate", "clefdex a\tb  c", {"a", "b", "c"}},
        {"EveryControlByteSeparates",
         "clefdex a\x01" "b\x1F" "c\r\nd", {"a", "b", "c", "d"}},
        {"QuotedProgramWithBlanks",
         "\"C:\\Program Files\\clefdex.exe\" scores",
         {"scores"}},
        {"ProgramNameQuotedHalfway", "C:\\My\" \"Tools\\clefdex a", {"a"}},
        {"QuotedTemplateKeepsItsBlanks",
         "clefdex /t\"^f - ^t\" toc.txt",
         {"/t^f - ^t", "toc.txt"}},
        {"QuotesDroppedWhereverTheyStand",
         "clefdex a\"b\"c \"d\"e f\"g\"",
         {"abc", "de", "fg"}},
        {"QuotedRunJoinsWithWhatFollows",
         "clefdex \"My Scores\"\\old x",
         {"My Scores\\old", "x"}},
        {"EmptyQuotedParameterVanishes",
         "clefdex \"\" a \"\" \"\"\"\" b \"\"", {"a", "b"}},
        {"PairAtTheStartIsSkipped", "clefdex \"\"abc", {"abc"}},
        {"PairInsideIsDropped", "clefdex ab\"\"c", {"abc"}},
        {"PairThenQuotedBlank", "clefdex \"\"\" x\"", {" x"}},
        {"QuotedBlankIsAParameter", "clefdex \" \" a", {" ", "a"}},
        {"BackslashIsOrdinary",
         "clefdex \"C:\\My Scores\\\" toc.txt",
         {"C:\\My Scores\\", "toc.txt"}},
        {"BackslashDoesNotEscapeAQuote",
         "clefdex a\\\"b c\\\" d", {"a\\b c\\", "d"}},
        {"UnclosedQuoteGroupsToTheEnd",
         "clefdex a \"b c  d", {"a", "b c  d"}},
        {"UnclosedQuoteInTheProgramNameSwallowsAll",
         "\"clefdex a b", {}},
        {"LoneQuoteAtTheEndYieldsNothing", "clefdex a \"", {"a"}},
        {"EightBitCharactersAreOrdinary",
         "clefdex \xE9t\xFC\xA0" "de \xFF", {"\xE9t\xFC\xA0" "de", "\xFF"}},
        {"HelpSwitch", "clefdex /?", {"/?"}},
        {"LongTokensStayWhole",
         kLongToken + " " + kLongToken, {kLongToken}},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest, ::testing::ValuesIn(kSplitCases),
    [](const auto& info) { return std::string(info.param.name); });

// Only U+0022 quotes and only units 1 to 32 separate: the fullwidth
// quotation mark, the ideographic space and units whose low byte is a
// quote or a blank are ordinary characters, so none of them can split a
// parameter or end a quoted run.
TEST(SplitWideCommandLineTest, LookAlikesOfQuotesAndBlanksAreOrdinary) {
  EXPECT_EQ(SplitCommandLine(L"clefdex \"Scores\uFF02 victim.txt \uFF02\""),
            std::vector<std::wstring>{L"Scores\uFF02 victim.txt \uFF02"});
  EXPECT_EQ(SplitCommandLine(L"clefdex a\u3000b \u0122c\u0122 d\u0120e"),
            (std::vector<std::wstring>{L"a\u3000b", L"\u0122c\u0122",
                                       L"d\u0120e"}));
  EXPECT_EQ(SplitCommandLine(L"clefdex \"\u0141\u00F3d\u017A \u3042\" x"),
            (std::vector<std::wstring>{L"\u0141\u00F3d\u017A \u3042", L"x"}));
}

}  // namespace
}  // namespace clefdex
