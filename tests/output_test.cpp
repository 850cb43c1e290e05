#include "io/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/string_output.h"

namespace clefdex {
namespace {

using testing::StringOutput;

TEST(OutputTest, EndsEveryLineWithCrLfAndKeepsInnerLineFeeds) {
  StringOutput out;
  out.WriteLine("first\n");
  out.WriteLine("");
  out.WriteLine("last");
  out.Close();
  EXPECT_EQ(out.device, "first\n\r\n\r\nlast\r\n");
  EXPECT_TRUE(out.closed);
}

TEST(OutputTest, ATerminalGetsEachLineAtOnce) {
  StringOutput terminal(/*isTerminal=*/true);
  terminal.WriteLine("one");
  EXPECT_EQ(terminal.device, "one\r\n");
  terminal.WriteLine("two");
  EXPECT_EQ(terminal.deviceWrites, 2);
}

TEST(OutputTest, AFileGetsLinesInLargeBlocks) {
  StringOutput file;
  for (int i = 0; i < 1000; ++i) file.WriteLine("Song.mus\tAndante");
  EXPECT_EQ(file.deviceWrites, 0);
  file.Close();
  EXPECT_EQ(file.deviceWrites, 1);
  EXPECT_EQ(file.device.size(), 1000u * 18u);
}

TEST(OutputTest, ALineLongerThanABlockArrivesWhole) {
  StringOutput file;
  file.WriteLine("head");
  std::string big(200000, 'x');
  file.WriteLine(big);
  file.Close();
  EXPECT_EQ(file.device, "head\r\n" + big + "\r\n");
}

TEST(OutputTest, OutsideBytesAreMaskedOnlyOnATerminal) {
  const std::string crafted = "a\x1B[2J\tb\x7F\x01\xE9";
  StringOutput terminal(/*isTerminal=*/true);
  StringOutput file;
  terminal.WriteLine(crafted);
  file.WriteLine(crafted);
  file.Close();
  EXPECT_EQ(terminal.device, "a?[2J\tb??\xE9\r\n");
  EXPECT_EQ(file.device, crafted + "\r\n");
}

TEST(OutputTest, OnlyTheProgramsOwnTextKeepsItsControlBytesOnATerminal) {
  StringOutput terminal(/*isTerminal=*/true);
  terminal.WriteOwnLine("Usage:\n");
  terminal.WriteLine({{"Exception at\n", TextKind::Own},
                      {"bad\x1B", TextKind::Outside},
                      {"\x07title", TextKind::Field}});
  EXPECT_EQ(terminal.device, "Usage:\n\r\nException at\nbad??title\r\n");

  StringOutput file;
  file.WriteLine({{"a\n", TextKind::Own},
                  {"b\x1B", TextKind::Outside},
                  {"\x07", TextKind::Field}});
  file.Close();
  EXPECT_EQ(file.device, "a\nb\x1B\x07\r\n");
}

// The entry line names its header fields; only a terminal shows them apart
// from the rest, here a UTF-8 terminal that takes a field that is not UTF-8
// for Windows-1252 text and masks a name's byte that is not UTF-8.
TEST(OutputTest, ATerminalShowsTheFieldsOfALineOnTheirOwn) {
  const std::string line = "N\xE9.mus\tT\xE9|\xC3\xA9\x9B";
  const std::vector<FieldRange> fields = {{7, 2}, {10, 3}};
  StringOutput terminal(/*isTerminal=*/true, platform::Charset::Utf8);
  StringOutput file;
  terminal.WriteLine(line, fields);
  file.WriteLine(line, fields);
  file.Close();
  EXPECT_EQ(terminal.device,
            "N?.mus\tT\xC3\xA9|\xC3\x83\xC2\xA9\xE2\x80\xBA\r\n");
  EXPECT_EQ(terminal.deviceWrites, 1);
  EXPECT_EQ(file.device, line + "\r\n");
}

TEST(OutputTest, AFailedWriteThrowsAndIsNotRetried) {
  StringOutput file;
  file.WriteLine("lost");
  file.failWrites = true;
  EXPECT_THROW(file.Flush(), EInOutError);
  file.failWrites = false;
  file.WriteLine("after");
  file.Close();
  EXPECT_EQ(file.device, "after\r\n");
}

TEST(OutputTest, CloseReportsAFailedFlushAndHappensOnce) {
  StringOutput file;
  file.WriteLine("line");
  file.failWrites = true;
  EXPECT_THROW(file.Close(), EInOutError);
  EXPECT_FALSE(file.closed);
  EXPECT_NO_THROW(file.Close());
}

}  // namespace
}  // namespace clefdex
