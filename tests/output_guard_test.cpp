// The decisions over the output named and over the standard streams, driven
// through a fake of what the platform's open found: each kind of file, each
// failure of each thing the decision asks of it, and what comes of it:
// written, refused, or emptied first.

#include "app/output_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/finale_fixture.h"
#include "platform/device.h"
#include "platform/io_error.h"
#include "platform/output.h"
#include "tests/support/string_output.h"

namespace clefdex {
namespace {

using Kind = platform::OpenedOutput::Kind;

// What an opened output holds and which of its primitives fail (with the
// code given).
struct FakeFile {
  Kind kind = Kind::File;
  std::string content{};
  bool isStandardOutput = false;
  bool writesAtEnd = false;
  bool hiddenOrSystem = false;
  /// Named as the search's matches are ("*.mus"), and made by the open.
  bool scoreName = false;
  bool made = false;
  /// The most bytes a read brings, fewer than the file holds: a share's
  /// server or a file being saved at that moment.
  std::optional<std::size_t> readBrings{};
  std::optional<int> readFails{};
  std::optional<int> sizeFails{};
  /// Where this is a named stream of a file: that file's own stream, or
  /// the code with which it cannot be opened.
  std::shared_ptr<const FakeFile> fileOfStream{};
  std::optional<int> fileOfStreamFails{};
};

// Records what the decision asked of it.
class FakeOpenedOutput : public platform::OpenedOutput {
 public:
  explicit FakeOpenedOutput(FakeFile file) : file_(std::move(file)) {}

  bool read = false;

  Kind WhatOpened() const override { return file_.kind; }
  bool IsStandardOutputFile() const override { return file_.isStandardOutput; }
  bool WritesAtEnd() const override { return file_.writesAtEnd; }
  bool IsHiddenOrSystemFile() const override { return file_.hiddenOrSystem; }
  bool MadeByThisOpen() const override { return file_.made; }
  bool HasScoreName() const override { return file_.scoreName; }
  std::size_t ReadStart(std::span<unsigned char> buffer) override {
    if (file_.kind == Kind::WriteOnlyFile) std::abort();  // cannot read
    read = true;
    if (file_.readFails) throw EInOutError(*file_.readFails);
    std::size_t count = std::min(
        {buffer.size(), file_.content.size(),
         file_.readBrings.value_or(file_.content.size())});
    std::copy_n(file_.content.begin(), count, buffer.begin());
    return count;
  }
  std::uint64_t Size() override {
    if (file_.sizeFails) throw EInOutError(*file_.sizeFails);
    return file_.content.size();
  }
  void Empty() override { std::abort(); }  // the caller empties
  std::unique_ptr<platform::Device> TakeDevice() override {
    return std::make_unique<testing::StringDevice>(false);
  }
  std::unique_ptr<platform::OpenedOutput> TakeFileOfStream() override {
    if (file_.fileOfStreamFails) throw EInOutError(*file_.fileOfStreamFails);
    if (!file_.fileOfStream) return nullptr;
    return std::make_unique<FakeOpenedOutput>(*file_.fileOfStream);
  }

 private:
  FakeFile file_;
};

// A named stream of a file that holds `content` in its own stream.
std::shared_ptr<const FakeFile> FileHolding(std::string content,
                                            Kind kind = Kind::File,
                                            bool scoreName = false) {
  return std::make_shared<const FakeFile>(FakeFile{
      .kind = kind, .content = std::move(content), .scoreName = scoreName});
}

std::string Score(std::size_t size) {
  std::vector<unsigned char> bytes =
      fixtures::FinaleScore({.title = "Sonata"}, size);
  return std::string(bytes.begin(), bytes.end());
}

enum class Outcome { Device, StandardOutput, Refused };

struct GuardCase {
  const char* name;
  FakeFile file;
  Outcome outcome;
  int refusalCode = 0;  // with Outcome::Refused
  bool emptied = false;
  bool read = false;
};

// The table's output named on the command line.
const GuardCase kTableCases[] = {
    // A FIFO, pipe or device is written as it is, never read or emptied.
    {"StreamIsWrittenUnread", {.kind = Kind::Stream, .content = Score(2000)},
     Outcome::Device},
    {"NewFileIsTakenAsItIs", {}, Outcome::Device, 0, false, true},
    {"PlainTableIsEmptied", {.content = "old\r\n"}, Outcome::Device, 0, true,
     true},
    {"LongTableReadToTheHeaderSizeIsEmptied",
     {.content = std::string(5000, 'x'), .readBrings = 1024}, Outcome::Device,
     0, true, true},
    {"ScoreIsRefused", {.content = Score(3000)}, Outcome::Refused, 5, false,
     true},
    {"BareSignatureIsAScore", {.content = "ENIGMA BINARY FILE"},
     Outcome::Refused, 5, false, true},
    // A read that brings fewer bytes than the file holds proves nothing.
    {"ReadOfNothingFromAFileWithBytesRefuses",
     {.content = Score(3000), .readBrings = 0}, Outcome::Refused, 5, false,
     true},
    {"ShortReadOfATableRefuses",
     {.content = std::string(300, 'x'), .readBrings = 18}, Outcome::Refused,
     5, false, true},
    {"FailedReadRefusesWithItsCode",
     {.content = "old\r\n", .readFails = 1117}, Outcome::Refused, 1117, false,
     true},
    {"UnknownSizeRefusesWithItsCode",
     {.content = "old\r\n", .sizeFails = 23}, Outcome::Refused, 23},
    {"StandardOutputsTableIsNotEmptied",
     {.content = "before\r\n", .isStandardOutput = true},
     Outcome::StandardOutput, 0, false, true},
    {"StandardOutputsScoreIsRefused",
     {.content = Score(250), .isStandardOutput = true}, Outcome::Refused, 5,
     false, true},
    {"EmptyWriteOnlyFileIsTaken", {.kind = Kind::WriteOnlyFile},
     Outcome::Device},
    {"WriteOnlyFileWithBytesIsRefused",
     {.kind = Kind::WriteOnlyFile, .content = "old\r\n"}, Outcome::Refused, 5},
    {"WriteOnlyFileOfUnknownSizeIsRefused",
     {.kind = Kind::WriteOnlyFile, .sizeFails = 23}, Outcome::Refused, 23},
    {"EmptyWriteOnlyStandardOutputFile",
     {.kind = Kind::WriteOnlyFile, .isStandardOutput = true},
     Outcome::StandardOutput},
    // "Song.mus:toc": a stream is written into its file, which must hold no
    // score either, nor leave a doubt.
    {"StreamOfAScoreIsRefused", {.fileOfStream = FileHolding(Score(3000))},
     Outcome::Refused, 5},
    {"StreamOfATableIsWritten", {.fileOfStream = FileHolding("old\r\n")},
     Outcome::Device, 0, false, true},
    {"StreamOfAnEmptyUnreadableFileIsWritten",
     {.fileOfStream = FileHolding("", Kind::WriteOnlyFile)}, Outcome::Device,
     0, false, true},
    {"StreamOfAnUnreadableFileWithBytesIsRefused",
     {.fileOfStream = FileHolding("old\r\n", Kind::WriteOnlyFile)},
     Outcome::Refused, 5},
    {"StreamOfAFileThatCannotBeOpenedRefusesWithItsCode",
     {.fileOfStreamFails = 32}, Outcome::Refused, 32},
    // Refused unread, empty or not, as the system's own emptying open is.
    {"HiddenOrSystemFileIsRefused",
     {.content = "[.ShellClassInfo]\r\n", .hiddenOrSystem = true},
     Outcome::Refused, 5},
    {"EmptyHiddenOrSystemFileIsRefused", {.hiddenOrSystem = true},
     Outcome::Refused, 5},
    // "notes.mus" that is no score this tool knows is still not its own:
    // refused unread, empty or not; one this run made is its table.
    {"ExistingFileOfAScoresNameIsRefused",
     {.content = "Rehearsal notes\n", .scoreName = true}, Outcome::Refused, 5},
    {"EmptyExistingFileOfAScoresNameIsRefused", {.scoreName = true},
     Outcome::Refused, 5},
    {"WriteOnlyFileOfAScoresNameIsRefused",
     {.kind = Kind::WriteOnlyFile, .scoreName = true}, Outcome::Refused, 5},
    {"FileOfAScoresNameMadeByTheOpenIsWritten",
     {.scoreName = true, .made = true}, Outcome::Device, 0, false, true},
    {"DeviceOfAScoresNameIsWrittenUnread",
     {.kind = Kind::Stream, .scoreName = true}, Outcome::Device},
    {"StreamOfAFileOfAScoresNameIsRefused",
     {.fileOfStream = FileHolding("notes", Kind::File, true)},
     Outcome::Refused, 5},
};

// Standard output or standard error, as the shell handed it over. The
// outcome Device means that the stream may be written.
const GuardCase kStreamCases[] = {
    {"PipeOrTerminalIsWrittenUnread",
     {.kind = Kind::Stream, .content = Score(2000)}, Outcome::Device},
    {"EmptyFileIsWritten", {}, Outcome::Device, 0, false, true},
    // "1<>toc.txt": opened at its start, not emptied by the shell.
    {"TableOpenedAtItsStartIsEmptied", {.content = "old table\r\n"},
     Outcome::Device, 0, true, true},
    // ">>log.txt": the run's lines go after the log's.
    {"AppendedFileIsKept",
     {.content = "log\r\n", .writesAtEnd = true}, Outcome::Device, 0, false,
     true},
    {"ScoreOpenedAtItsStartIsRefused", {.content = Score(3000)},
     Outcome::Refused, 5, false, true},
    {"AppendedScoreIsRefused", {.content = Score(250), .writesAtEnd = true},
     Outcome::Refused, 5, false, true},
    {"ShortReadRefuses",
     {.content = std::string(300, 'x'), .writesAtEnd = true, .readBrings = 0},
     Outcome::Refused, 5, false, true},
    {"FailedReadRefusesWithItsCode",
     {.content = "log\r\n", .readFails = 1117}, Outcome::Refused, 1117,
     false, true},
    // No reopen for reading: nothing shows that the bytes are no score.
    {"UnreadableFileWithBytesIsRefused",
     {.kind = Kind::WriteOnlyFile, .content = "log\r\n", .writesAtEnd = true},
     Outcome::Refused, 5},
    {"UnreadableEmptyFileIsWritten", {.kind = Kind::WriteOnlyFile},
     Outcome::Device},
    // "> Song.mus:toc" made the stream before the run: it is not written.
    {"StreamOfAScoreIsRefused", {.fileOfStream = FileHolding(Score(250))},
     Outcome::Refused, 5},
    {"AppendedStreamOfAScoreIsRefused",
     {.writesAtEnd = true, .fileOfStream = FileHolding(Score(3000))},
     Outcome::Refused, 5},
    {"StreamOfATableIsWritten",
     {.content = "log\r\n", .writesAtEnd = true,
      .fileOfStream = FileHolding("table\r\n")},
     Outcome::Device, 0, false, true},
};

// Runs `check` and compares what it decided, or its refusal, with the case.
template <typename Check>
void ExpectOutcome(const GuardCase& test, Check check) {
  FakeOpenedOutput opened(test.file);
  try {
    auto [outcome, emptied] = check(opened);
    ASSERT_NE(test.outcome, Outcome::Refused) << "went ahead";
    EXPECT_EQ(outcome, test.outcome);
    EXPECT_EQ(emptied, test.emptied);
  } catch (const EInOutError& failure) {
    ASSERT_EQ(test.outcome, Outcome::Refused) << failure.what();
    EXPECT_EQ(failure.Code(), test.refusalCode);
  }
  EXPECT_EQ(opened.read, test.read);
}

class TableOutputGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(TableOutputGuardTest, DecidesFromWhatWasOpened) {
  ExpectOutcome(GetParam(), [](FakeOpenedOutput& opened) {
    OutputDecision decision = CheckOutput(opened);
    return std::pair(decision.route == TocRoute::OpenedDevice
                         ? Outcome::Device
                         : Outcome::StandardOutput,
                     decision.empty);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, TableOutputGuardTest,
                         ::testing::ValuesIn(kTableCases),
                         [](const auto& info) { return info.param.name; });

class StreamOutputGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(StreamOutputGuardTest, DecidesFromWhatWasHandedOver) {
  ExpectOutcome(GetParam(), [](FakeOpenedOutput& opened) {
    return std::pair(Outcome::Device, CheckStandardStream(opened));
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamOutputGuardTest,
                         ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace clefdex
