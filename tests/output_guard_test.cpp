// The decisions over the output named and over the standard streams, from
// the facts that the platform's examination gives on either system: each
// kind of file, each failure of what the examination asks, and what comes of
// it: written, refused, emptied first, or sent through standard output.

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

using Kind = platform::FileFacts::Kind;
using Action = OutputDecision::Action;

// What an output is, as a test describes it: what it holds, what its
// examination could not have, and the rest of its facts.
struct FakeOutput {
  Kind kind = Kind::File;
  std::string content{};
  /// The most bytes a read brings, fewer than the file holds: a share's
  /// server or a file being saved at that moment.
  std::optional<std::size_t> readBrings{};
  /// The code with which its size, its read, or (for the file of a named
  /// stream) its open failed.
  std::optional<int> fails{};
  /// Named as the search's matches are ("*.mus").
  bool scoreName = false;
  bool folderFormOfNoFolder = false;
  bool sharesStandardOutput = false;
  bool writesAtEnd = false;
  bool hiddenOrSystem = false;
  /// Where this is a named stream of a file: that file's own stream.
  std::shared_ptr<const FakeOutput> fileOfStream{};
};

// The facts that the platform's examination gives of what `output` holds:
// its size, and as many of its first bytes as one read brought.
platform::FileFacts FileFactsOf(const FakeOutput& output) {
  platform::FileFacts facts{.kind = output.kind,
                            .size = output.content.size(),
                            .hasScoreName = output.scoreName};
  if (output.fails) facts.failure = EInOutError(*output.fails);
  if (output.kind != Kind::File || output.fails) return facts;
  facts.startCount =
      std::min({facts.start.size(), output.content.size(),
                output.readBrings.value_or(output.content.size())});
  std::copy_n(output.content.begin(), facts.startCount, facts.start.begin());
  return facts;
}

platform::OutputFacts FactsOf(const FakeOutput& output) {
  platform::OutputFacts facts{
      .opened = FileFactsOf(output),
      .folderFormOfNoFolder = output.folderFormOfNoFolder,
      .sharesStandardOutput = output.sharesStandardOutput,
      .writesAtEnd = output.writesAtEnd,
      .hiddenOrSystem = output.hiddenOrSystem};
  if (output.fileOfStream) {
    facts.fileOfStream = FileFactsOf(*output.fileOfStream);
  }
  return facts;
}

// A named stream of a file that holds `content` in its own stream.
std::shared_ptr<const FakeOutput> FileHolding(std::string content,
                                              Kind kind = Kind::File,
                                              bool scoreName = false) {
  return std::make_shared<const FakeOutput>(FakeOutput{
      .kind = kind, .content = std::move(content), .scoreName = scoreName});
}

std::string Score(std::size_t size) {
  std::vector<unsigned char> bytes =
      fixtures::FinaleScore({.title = "Sonata"}, size);
  return std::string(bytes.begin(), bytes.end());
}

struct DecisionCase {
  const char* name;
  FakeOutput output;
  Action action;
  int refusalCode = 0;  // with Action::Refuse
};

// The table's output named on the command line.
const DecisionCase kTableCases[] = {
    // "missing/": what is missing is the folder.
    {"FolderFormOfNoFolderIsAMissingFolder",
     {.kind = Kind::Missing, .folderFormOfNoFolder = true}, Action::Refuse, 3},
    // A FIFO, pipe or device is written as it is, never read or emptied.
    {"StreamIsWrittenAsItIs",
     {.kind = Kind::Stream, .content = Score(2000)}, Action::Write},
    // POSIX: the console is standard output itself.
    {"ConsoleThatIsStandardOutputTakesTheTableThere",
     {.kind = Kind::Stream, .sharesStandardOutput = true},
     Action::ThroughStandardOutput},
    {"MissingNameIsMade", {.kind = Kind::Missing}, Action::Write},
    {"EmptyFileIsTakenAsItIs", {}, Action::Write},
    {"PlainTableIsEmptied", {.content = "old\r\n"},
     Action::EmptyThenWrite},
    {"LongTableReadToTheHeaderSizeIsEmptied",
     {.content = std::string(5000, 'x'), .readBrings = 1024},
     Action::EmptyThenWrite},
    {"ScoreIsRefused", {.content = Score(3000)}, Action::Refuse, 5},
    {"BareSignatureIsAScore", {.content = "ENIGMA BINARY FILE"},
     Action::Refuse, 5},
    // A read that brings fewer bytes than the file holds proves nothing.
    {"ReadOfNothingFromAFileWithBytesRefuses",
     {.content = Score(3000), .readBrings = 0}, Action::Refuse, 5},
    {"ShortReadOfATableRefuses",
     {.content = std::string(300, 'x'), .readBrings = 18},
     Action::Refuse, 5},
    {"FailedSizeOrReadRefusesWithItsCode",
     {.content = "old\r\n", .fails = 1117}, Action::Refuse, 1117},
    {"StandardOutputsTableIsNotEmptied",
     {.content = "before\r\n", .sharesStandardOutput = true},
     Action::ThroughStandardOutput},
    {"StandardOutputsScoreIsRefused",
     {.content = Score(250), .sharesStandardOutput = true},
     Action::Refuse, 5},
    {"EmptyWriteOnlyFileIsTaken", {.kind = Kind::WriteOnlyFile},
     Action::Write},
    {"WriteOnlyFileWithBytesIsRefused",
     {.kind = Kind::WriteOnlyFile, .content = "old\r\n"},
     Action::Refuse, 5},
    {"WriteOnlyFileOfUnknownSizeIsRefused",
     {.kind = Kind::WriteOnlyFile, .fails = 23}, Action::Refuse, 23},
    {"EmptyWriteOnlyStandardOutputFile",
     {.kind = Kind::WriteOnlyFile, .sharesStandardOutput = true},
     Action::ThroughStandardOutput},
    // Windows, "Song.mus:toc": a stream is written into its file, which must
    // hold no score either, nor leave a doubt.
    {"StreamOfAScoreIsRefused", {.fileOfStream = FileHolding(Score(3000))},
     Action::Refuse, 5},
    {"NewStreamOfAScoreIsRefused",
     {.kind = Kind::Missing, .fileOfStream = FileHolding(Score(300))},
     Action::Refuse, 5},
    {"StreamOfATableIsWritten", {.fileOfStream = FileHolding("old\r\n")},
     Action::Write},
    {"StreamOfAnEmptyUnreadableFileIsWritten",
     {.fileOfStream = FileHolding("", Kind::WriteOnlyFile)}, Action::Write},
    {"StreamOfAnUnreadableFileWithBytesIsRefused",
     {.fileOfStream = FileHolding("old\r\n", Kind::WriteOnlyFile)},
     Action::Refuse, 5},
    {"StreamOfAFileThatCannotBeOpenedRefusesWithItsCode",
     {.fileOfStream =
          std::make_shared<const FakeOutput>(FakeOutput{.fails = 32})},
     Action::Refuse, 32},
    // Windows: refused unread, empty or not, as the system's own emptying
    // open is.
    {"HiddenOrSystemFileIsRefused",
     {.content = "[.ShellClassInfo]\r\n", .hiddenOrSystem = true},
     Action::Refuse, 5},
    {"EmptyHiddenOrSystemFileIsRefused", {.hiddenOrSystem = true},
     Action::Refuse, 5},
    // "notes.mus" that is no score this tool knows is still not its own:
    // refused unread, empty or not; one this run makes is its table.
    {"ExistingFileOfAScoresNameIsRefused",
     {.content = "Rehearsal notes\n", .scoreName = true}, Action::Refuse, 5},
    {"EmptyExistingFileOfAScoresNameIsRefused", {.scoreName = true},
     Action::Refuse, 5},
    {"WriteOnlyFileOfAScoresNameIsRefused",
     {.kind = Kind::WriteOnlyFile, .scoreName = true}, Action::Refuse, 5},
    {"MissingFileOfAScoresNameIsMade",
     {.kind = Kind::Missing, .scoreName = true}, Action::Write},
    {"DeviceOfAScoresNameIsWritten",
     {.kind = Kind::Stream, .scoreName = true}, Action::Write},
    {"StreamOfAFileOfAScoresNameIsRefused",
     {.fileOfStream = FileHolding("notes", Kind::File, true)}, Action::Refuse,
     5},
};

// Standard output or standard error, as the shell handed it over.
const DecisionCase kStreamCases[] = {
    {"PipeOrTerminalIsWrittenAsItIs",
     {.kind = Kind::Stream, .content = Score(2000)}, Action::Write},
    {"EmptyFileIsWritten", {}, Action::Write},
    // "1<>toc.txt": opened at its start, not emptied by the shell.
    {"TableOpenedAtItsStartIsEmptied", {.content = "old table\r\n"},
     Action::EmptyThenWrite},
    // Standard output's own file is only the stream itself here.
    {"OwnFileOfStandardOutputIsEmptiedAsAnyStream",
     {.content = "old table\r\n", .sharesStandardOutput = true},
     Action::EmptyThenWrite},
    // ">>log.txt": the run's lines go after the log's.
    {"AppendedFileIsKept", {.content = "log\r\n", .writesAtEnd = true},
     Action::Write},
    {"ScoreOpenedAtItsStartIsRefused", {.content = Score(3000)},
     Action::Refuse, 5},
    {"AppendedScoreIsRefused",
     {.content = Score(250), .writesAtEnd = true}, Action::Refuse, 5},
    {"ShortReadRefuses",
     {.content = std::string(300, 'x'), .readBrings = 0,
      .writesAtEnd = true},
     Action::Refuse, 5},
    {"FailedReadRefusesWithItsCode",
     {.content = "log\r\n", .fails = 1117}, Action::Refuse, 1117},
    // No reopen for reading: nothing shows that the bytes are no score.
    {"UnreadableFileWithBytesIsRefused",
     {.kind = Kind::WriteOnlyFile, .content = "log\r\n",
      .writesAtEnd = true},
     Action::Refuse, 5},
    {"UnreadableEmptyFileIsWritten", {.kind = Kind::WriteOnlyFile},
     Action::Write},
    // "> Song.mus:toc" made the stream before the run: it is not written.
    {"StreamOfAScoreIsRefused", {.fileOfStream = FileHolding(Score(250))},
     Action::Refuse, 5},
    {"AppendedStreamOfAScoreIsRefused",
     {.writesAtEnd = true, .fileOfStream = FileHolding(Score(3000))},
     Action::Refuse, 5},
    {"StreamOfATableIsWritten",
     {.content = "log\r\n", .writesAtEnd = true,
      .fileOfStream = FileHolding("table\r\n")},
     Action::Write},    {"StreamOfAFileOfAScoresNameIsRefused",
     {.writesAtEnd = true,
      .fileOfStream = FileHolding("notes", Kind::File, true)},
     Action::Refuse, 5},
};

void ExpectDecision(const DecisionCase& test, OutputRole role) {
  const OutputDecision decision = DecideOutput(FactsOf(test.output), role);
  EXPECT_EQ(decision.action, test.action);
  if (test.action != Action::Refuse) {
    EXPECT_FALSE(decision.refusal) << decision.refusal->what();
    return;
  }
  ASSERT_TRUE(decision.refusal);
  EXPECT_EQ(decision.refusal->Code(), test.refusalCode);
}

class TableOutputDecisionTest : public ::testing::TestWithParam<DecisionCase> {
};

TEST_P(TableOutputDecisionTest, DecidesFromTheFactsAlone) {
  ExpectDecision(GetParam(), OutputRole::Table);
}

INSTANTIATE_TEST_SUITE_P(Cases, TableOutputDecisionTest,
                         ::testing::ValuesIn(kTableCases),
                         [](const auto& info) { return info.param.name; });

class StreamOutputDecisionTest
    : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(StreamOutputDecisionTest, DecidesFromTheFactsAlone) {
  ExpectDecision(GetParam(), OutputRole::StandardStream);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamOutputDecisionTest,
                         ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace clefdex
