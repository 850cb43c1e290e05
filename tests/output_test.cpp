#include "io/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/report.h"
#include "platform/device.h"
#include "tests/support/string_output.h"

namespace clefdex {
namespace {

using testing::StringOutput;

TEST(OutputTest, EndsEveryLineWithCrLfAndKeepsInnerLineFeeds) {
  StringOutput out;
  out.WriteEntry("first\n");
  out.WriteEntry("");
  out.WriteEntry("last");
  out.Close();
  EXPECT_EQ(out.device, "first\n\r\n\r\nlast\r\n");
  EXPECT_TRUE(out.closed);
}

TEST(OutputTest, ATerminalGetsEachLineAtOnce) {
  StringOutput terminal(/*isTerminal=*/true);
  terminal.WriteEntry("one");
  EXPECT_EQ(terminal.device, "one\r\n");
  terminal.WriteEntry("two");
  EXPECT_EQ(terminal.deviceWrites, 2);
}

TEST(OutputTest, AFileGetsLinesInLargeBlocks) {
  StringOutput file;
  for (int i = 0; i < 1000; ++i) file.WriteEntry("Song.mus\tAndante");
  EXPECT_EQ(file.deviceWrites, 0);
  file.Close();
  EXPECT_EQ(file.deviceWrites, 1);
  EXPECT_EQ(file.device.size(), 1000u * 18u);
}

// A run that is killed between two blocks leaves whole lines behind.
TEST(OutputTest, EveryBlockEndsOnAWholeLine) {
  StringOutput file;
  int lines = 0;
  while (file.deviceWrites == 0) {
    file.WriteEntry("Song.mus\tAndante");  // 18 bytes with CR LF
    ++lines;
  }
  EXPECT_EQ(file.device.size() % 18, 0u);
  EXPECT_TRUE(file.device.ends_with("Andante\r\n"));
  EXPECT_EQ(file.device.size(), (lines - 1) * 18u);
}

TEST(OutputTest, ALineLongerThanABlockArrivesWhole) {
  StringOutput file;
  file.WriteEntry("head");
  std::string big(200000, 'x');
  file.WriteEntry(big);
  file.Close();
  EXPECT_EQ(file.device, "head\r\n" + big + "\r\n");
}

TEST(OutputTest, OutsideBytesAreMaskedOnlyOnATerminal) {
  const std::string crafted = "a\x1B[2J\tb\x7F\x01\xE9";
  StringOutput terminal(/*isTerminal=*/true);
  StringOutput file;
  terminal.WriteEntry(crafted);
  file.WriteEntry(crafted);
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
  terminal.WriteEntry(line, fields);
  file.WriteEntry(line, fields);
  file.Close();
  EXPECT_EQ(terminal.device,
            "N?.mus\tT\xC3\xA9|\xC3\x83\xC2\xA9\xE2\x80\xBA\r\n");
  EXPECT_EQ(terminal.deviceWrites, 1);
  EXPECT_EQ(file.device, line + "\r\n");
}

// As Unix text a file gets its fields in UTF-8 and the rest of the entry,
// the file name included, as it is; every line, the report's too, ends
// with LF. A terminal shows the fields as it always does.
TEST(OutputTest, UnixTextConvertsTheFieldsAndEndsLinesWithLf) {
  const std::string line = "N\xE9.mus\tT\xE9|\xC3\xA9\x0B";
  const std::vector<FieldRange> fields = {{7, 2}, {10, 3}};
  StringOutput file;
  StringOutput terminal(/*isTerminal=*/true, platform::Charset::Utf8);
  for (Output* out : {static_cast<Output*>(&file),
                      static_cast<Output*>(&terminal)}) {
    out->UseUnixText();
    out->WriteEntry(line, fields);
    out->WriteLine(
        {{"Cannot read the file: x.mus: File not found", TextKind::Outside}});
    out->WriteOwnLine("usage\n");
    WriteReport({.messages = out}, {{"Exception", TextKind::Own}});
    out->Close();
  }
  const std::string messages =
      "Cannot read the file: x.mus: File not found\nusage\n\nException\n";
  EXPECT_EQ(file.device,
            "N\xE9.mus\tT\xC3\xA9|\xC3\xA9\x0B\n" + messages);
  EXPECT_EQ(terminal.device, "N?.mus\tT\xC3\xA9|\xC3\xA9?\n" + messages);
}

TEST(OutputTest, AFailedWriteThrowsAndIsNotRetried) {
  StringOutput file;
  file.WriteEntry("lost");
  file.failWrites = true;
  EXPECT_THROW(file.Flush(), EInOutError);
  file.failWrites = false;
  file.WriteEntry("after");
  file.Close();
  EXPECT_EQ(file.device, "after\r\n");
}

TEST(OutputTest, CloseReportsAFailedFlushAndHappensOnce) {
  StringOutput file;
  file.WriteEntry("line");
  file.failWrites = true;
  EXPECT_THROW(file.Close(), EInOutError);
  EXPECT_FALSE(file.closed);
  EXPECT_NO_THROW(file.Close());
}

// Messages go out line by line, so that one that cannot be written ends the
// run at once; entries between them still gather, in their order.
TEST(OutputTest, MessagesGoOutAtOnceAndEntriesWaitInOrder) {
  StringOutput messages(/*isTerminal=*/false, LineFlush::EachLine);
  messages.WriteEntry("entry 1");
  messages.WriteEntry("entry 2");
  EXPECT_EQ(messages.deviceWrites, 0);
  messages.WriteLine({{"Cannot read the file: ", TextKind::Own},
                      {"x.mus", TextKind::Outside}});
  EXPECT_EQ(messages.device, "entry 1\r\nentry 2\r\nCannot read the file: x.mus\r\n");
  messages.WriteOwnLine("Usage:");
  EXPECT_EQ(messages.deviceWrites, 2);
  messages.WriteEntry("entry 3");
  EXPECT_EQ(messages.deviceWrites, 2);

  StringOutput table;
  table.WriteLine({{"line", TextKind::Outside}});
  table.WriteEntry("entry");
  EXPECT_EQ(table.deviceWrites, 0);
}

// The failure report takes no memory: it leaves through a small fixed
// buffer, after whatever was waiting, and a long text arrives whole.
TEST(OutputTest, ALineWrittenThroughFollowsTheBufferedLinesAndIsMasked) {
  const std::string longName(1000, 'n');
  StringOutput file(/*isTerminal=*/false, LineFlush::EachLine);
  file.WriteEntry("entry");
  WriteReport({.messages = &file}, {{"Exception\n", TextKind::Own},
                                    {longName + "\x1B", TextKind::Outside}});
  EXPECT_EQ(file.device, "entry\r\nException\n" + longName + "\x1B\r\n");

  StringOutput terminal(/*isTerminal=*/true);
  WriteReport({.messages = &terminal},
              {{"at\n", TextKind::Own},
               {"bad\x1B[2J\x7F\t", TextKind::Outside}});
  EXPECT_EQ(terminal.device, "at\nbad?[2J?\t\r\n");
}

// The report throws nothing: a failed write, of the lines before it or of
// its own bytes, comes back as the failure's code, for the caller to send
// the report elsewhere.
TEST(OutputTest, AReportThatCannotBeWrittenReturnsTheFailure) {
  StringOutput messages(/*isTerminal=*/false, LineFlush::EachLine);
  messages.WriteEntry("entry");
  messages.failWrites = true;
  EXPECT_EQ(
      WriteReport({.messages = &messages}, {{"report", TextKind::Own}}),
      io_code::SystemDiskFull);
  messages.failWrites = false;
  EXPECT_EQ(
      WriteReport({.messages = &messages}, {{"report", TextKind::Own}}), 0);
  EXPECT_EQ(messages.device, "report\r\n");
}

// Where the messages' output fails, the report goes whole to the way kept
// for that, straight and with the run's line end; where there is no
// messages' output, straight to its stream. Each way gets it once.
TEST(OutputTest, AReportThatFailsOneWayGoesWholeToTheOther) {
  StringOutput messages(/*isTerminal=*/false, LineFlush::EachLine);
  messages.WriteEntry("entry");
  messages.failWrites = true;
  testing::StringDevice error(/*isTerminal=*/false);
  std::string room;
  EXPECT_EQ(WriteReport({.messages = &messages,
                         .fallback = &error,
                         .lineEnd = "\n",
                         .room = &room},
                        {{"Exception\n", TextKind::Own},
                         {"Out of memory.", TextKind::Outside}}),
            0);
  EXPECT_EQ(error.bytes, "Exception\nOut of memory.\n");

  testing::StringDevice straight(/*isTerminal=*/false);
  error.failWrites = true;
  EXPECT_EQ(WriteReport({.straight = &straight,
                         .fallback = &error,
                         .room = &room},
                        {{"report", TextKind::Own}}),
            0);
  EXPECT_EQ(straight.bytes, "report\r\n");
  EXPECT_EQ(WriteReport({.messages = &messages,
                         .fallback = &error,
                         .room = &room},
                        {{"report", TextKind::Own}}),
            io_code::SystemDiskFull);
}

// A close whose flush failed leaves the output open: the report that
// follows is written, not dropped.
TEST(OutputTest, AnOutputWhoseCloseFailedStillTakesTheReport) {
  StringOutput messages(/*isTerminal=*/false, LineFlush::EachLine);
  messages.WriteEntry("entry");
  messages.failWrites = true;
  EXPECT_THROW(messages.Close(), EInOutError);
  messages.failWrites = false;
  WriteReport({.messages = &messages}, {{"report", TextKind::Own}});
  messages.Close();
  EXPECT_EQ(messages.device, "report\r\n");
  EXPECT_TRUE(messages.closed);
}

TEST(OutputDeathTest, WritingToAClosedOutputIsAFault) {
  StringOutput file;
  file.Close();
  EXPECT_DEATH(file.WriteLine({{"late", TextKind::Outside}}), "");
  EXPECT_DEATH(file.WriteEntry("late"), "");
  EXPECT_DEATH(WriteReport({.messages = &file}, {{"late", TextKind::Own}}),
               "");
}

}  // namespace
}  // namespace clefdex
