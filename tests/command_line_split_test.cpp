/*
 * Checks how a raw command line is cut into parameters, comparing the whole resulting list with
 * the expected one. Each row of the table at the end becomes a test of its own, run through a
 * single parameterized body. The rows fix the rules for blanks, control bytes, quotes and
 * backslashes, and that the program name is left out of the result.
 */
#include "io/command_line_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clefdex {
namespace {

struct SplitCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // Starts with the program name, which has no counterpart in `parameters`; an empty line yields
  // no parameters either.
  std::string commandLine;
  std::vector<std::string> parameters;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, YieldsTheParameters) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(SplitCommandLine(c.commandLine), c.parameters) << c.commandLine;
}

// Serves as both program name and parameter in one row, so two copies go in and one is expected
// back.
const std::string kLongToken(300, 'x');

// Quotes group and vanish: in `""" x"` the first two open and close an empty run, and the third
// opens one that keeps the blank, giving " x". A backslash does not shield a quote, so the one
// after `Scores\` closes its run. Literals are broken after some hex escapes because a following
// letter such as b or d would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::ValuesIn(std::vector<SplitCase>{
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
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clefdex
