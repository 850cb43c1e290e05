#include "app/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device.h"
#include "tests/support/screen.h"
#include "tests/support/string_output.h"

namespace clefdex {
namespace {

// A message line, as the run writes one.
void WriteMessage(Output& messages, std::string_view text) {
  messages.WriteLine({{text, TextKind::Outside}});
}

using std::chrono::milliseconds;
using testing::Screen;
using testing::StringDevice;
using testing::StringOutput;

// What the terminal of standard error shows: the status line alone, or
// nothing once it is erased.
using Shown = std::vector<std::string>;

// Standard error as the test sees it, and the platform's answers about it;
// the outputs' screens and pipes are those their StringDevices name. Its
// bytes outlive the Progress, which owns the device it writes them through.
struct FakeStandardError : StatusTerminal {
  bool isTerminal = true;
  int screen = 1;
  bool refuses = false;
  std::size_t columns = 0;  // what the terminal says of its width
  int opened = 0;
  std::vector<std::string> writes;
  // What an interrupt would blank, as last asked before each write, and now.
  std::vector<std::size_t> blankedBeforeWrites;
  std::size_t blankOnInterrupt = 0;
  // What a continue after a stop would draw again.
  std::string drawnAfterStop;

  std::string Bytes() const {
    std::string bytes;
    for (const std::string& write : writes) bytes += write;
    return bytes;
  }

  std::unique_ptr<platform::Device> Open() override {
    ++opened;
    return std::make_unique<View>(*this);
  }
  bool ShareScreen(const platform::Device& one,
                   const platform::Device& other) override {
    return testing::ShareStringScreen(one, other);
  }
  std::optional<bool> IsUnnamedPipe(const platform::Device& device) override {
    return testing::IsStringPipe(device);
  }
  std::size_t Columns(const platform::Device&) override { return columns; }
  void BlankRowOnInterrupt(const platform::Device&,
                           std::size_t blanked) override {
    blankOnInterrupt = blanked;
  }
  void DrawRowAgainAfterStop(std::string_view row) override {
    drawnAfterStop = row;
  }

 private:
  class View : public StringDevice {
   public:
    explicit View(FakeStandardError& record)
        : StringDevice(record.isTerminal), record_(record) {
      screen = record.screen;
    }
    std::size_t Write(const char* data, std::size_t size) override {
      if (record_.refuses) throw EInOutError(io_code::SystemDiskFull);
      record_.writes.emplace_back(data, size);
      record_.blankedBeforeWrites.push_back(record_.blankOnInterrupt);
      return size;
    }

   private:
    FakeStandardError& record_;
  };
};

struct FakeClock {
  milliseconds now{5000};
  int reads = 0;
  Clock Get() {
    return [this] {
      ++reads;
      return now;
    };
  }
};

class ProgressTest : public ::testing::Test {
 protected:
  void Start() {
    progress_.emplace(table_, messages_, stderr_, clock_.Get());
  }
  void End() { progress_.reset(); }

  // `count` names, each taking `each`; every other one a score.
  void Examine(int count, milliseconds each) {
    for (int i = 0; i < count; ++i) {
      clock_.now += each;
      progress_->Examined(i % 2 == 0);
    }
  }

  StringOutput table_{/*isTerminal=*/false};
  StringOutput messages_{/*isTerminal=*/true};
  FakeStandardError stderr_;
  FakeClock clock_;
  std::optional<Progress> progress_;
};

TEST(ProgressTextTest, CountsFilesAndScores) {
  EXPECT_EQ(ProgressText(0, 0), "0 files examined, 0 scores listed");
  EXPECT_EQ(ProgressText(1, 1), "1 file examined, 1 score listed");
  EXPECT_EQ(ProgressText(12345, 12000),
            "12345 files examined, 12000 scores listed");
}

// Shorter words first, then the numbers alone, then nothing.
TEST(ProgressTextTest, TakesTheLongestFormThatFits) {
  struct Case {
    std::uint64_t examined, listed;
    std::size_t maxLength;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {12345, 12000, 41, "12345 files examined, 12000 scores listed"},
           {12345, 12000, 40, "12345 files, 12000 scores"},
           {1, 1, 31, "1 file examined, 1 score listed"},
           {1, 1, 30, "1 file, 1 score"},
           {12345, 12000, 25, "12345 files, 12000 scores"},
           {12345, 12000, 24, "12345, 12000"},
           {12345, 12000, 12, "12345, 12000"},
           {12345, 12000, 11, ""},
           {0, 0, 0, ""},
       }) {
    EXPECT_EQ(ProgressText(c.examined, c.listed, c.maxLength), c.text)
        << c.maxLength;
  }
}

struct WhenCase {
  const char* name;
  bool stderrIsTerminal;
  bool tableIsTerminal;
  int tableScreen;  // stderr is on screen 1
  bool tableIntoPipe;
  milliseconds runLength;
  bool shows;
};

class ProgressWhenTest : public ProgressTest,
                         public ::testing::WithParamInterface<WhenCase> {};

TEST_P(ProgressWhenTest, ShowsOnlyOnAnotherTerminalAfterASecond) {
  const WhenCase& c = GetParam();
  StringOutput table(c.tableIsTerminal);
  table.screen = c.tableScreen;
  table.unnamedPipe = c.tableIntoPipe;
  stderr_.isTerminal = c.stderrIsTerminal;
  progress_.emplace(table, messages_, stderr_, clock_.Get());
  Examine(static_cast<int>(c.runLength / milliseconds(10)), milliseconds(10));
  Shown shown = Screen(stderr_.Bytes());
  End();

  if (c.shows) {
    EXPECT_EQ(shown, Shown{"101 files examined, 51 scores listed"});
    EXPECT_FALSE(stderr_.writes.empty());
    EXPECT_EQ(Screen(stderr_.Bytes()), Shown{}) << stderr_.Bytes();
  } else {
    EXPECT_EQ(stderr_.Bytes(), "");
  }
  // A run that ends within the second does not even look at standard error.
  EXPECT_EQ(stderr_.opened, c.runLength > milliseconds(1000) ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressWhenTest,
    ::testing::ValuesIn(std::vector<WhenCase>{
        {"TableInAFile", true, false, 1, false, milliseconds(1100), true},
        {"TableOnAnotherTerminal", true, true, 2, false, milliseconds(1100),
         true},
        {"TableOnTheSameTerminal", true, true, 1, false, milliseconds(1100),
         false},
        {"TableIntoAPipe", true, false, 1, true, milliseconds(1100), false},
        {"StandardErrorNotATerminal", false, false, 1, false,
         milliseconds(1100), false},
        {"RunOfJustASecond", true, false, 1, false, milliseconds(1000),
         false},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgressTest, RedrawsAtMostTenTimesASecondWithTheCountsSoFar) {
  Start();
  Examine(100, milliseconds(1000));  // far enough past the first second
  int drawsBefore = static_cast<int>(stderr_.writes.size());
  Examine(300, milliseconds(10));  // three seconds more, a name every 10 ms
  int draws = static_cast<int>(stderr_.writes.size()) - drawsBefore;
  EXPECT_GE(draws, 28);
  EXPECT_LE(draws, 30);
  EXPECT_EQ(Screen(stderr_.Bytes()),
            Shown{"400 files examined, 200 scores listed"});
}

TEST_F(ProgressTest, AMessageOnTheSameTerminalErasesTheLineFirst) {
  Start();
  Examine(3, milliseconds(600));
  ASSERT_EQ(Screen(stderr_.Bytes()),
            Shown{"3 files examined, 2 scores listed"});
  WriteMessage(messages_, "Cannot read the file: x.mus: File access denied");
  EXPECT_EQ(Screen(stderr_.Bytes()), Shown{}) << stderr_.Bytes();
  // Drawn again at the next name, ten times a second at most.
  Examine(1, milliseconds(600));
  EXPECT_EQ(Screen(stderr_.Bytes()),
            Shown{"4 files examined, 3 scores listed"});
}

TEST_F(ProgressTest, AMessageOnAnotherScreenLeavesTheLine) {
  messages_.screen = 2;
  Start();
  Examine(3, milliseconds(600));
  std::size_t writes = stderr_.writes.size();
  WriteMessage(messages_, "Cannot read the file: x.mus: File access denied");
  EXPECT_EQ(stderr_.writes.size(), writes);
}

TEST_F(ProgressTest, NoHookIsLeftOnTheMessagesAfterTheRun) {
  Start();
  Examine(3, milliseconds(600));
  End();
  std::size_t writes = stderr_.writes.size();
  WriteMessage(messages_,
               "Exception EInOutError in module clefdex at 00401000.");
  EXPECT_EQ(stderr_.writes.size(), writes);
}

TEST_F(ProgressTest, ARefusedLineIsGivenUpAndTheRunGoesOn) {
  stderr_.refuses = true;
  Start();
  Examine(3, milliseconds(600));
  int reads = clock_.reads;
  stderr_.refuses = false;
  Examine(100, milliseconds(600));
  End();
  EXPECT_EQ(stderr_.Bytes(), "");
  EXPECT_EQ(clock_.reads, reads) << "the clock is not read again";
}

// The line leaves the last column free, and two before it for the echo of
// Ctrl-C, so it never wraps; a shorter form blanks the rest of the longer
// one it replaces.
TEST_F(ProgressTest, FitsANarrowTerminalAndLeavesNothingOfALongerForm) {
  stderr_.columns = 36;
  Start();
  Examine(3, milliseconds(600));
  // "3 files examined, 2 scores listed": 33 of 36 columns
  EXPECT_EQ(Screen(stderr_.Bytes()),
            Shown{"3 files examined, 2 scores listed"});
  Examine(8, milliseconds(600));
  EXPECT_EQ(Screen(stderr_.Bytes(), 36), Shown{"11 files, 6 scores"});
  for (const std::string& write : stderr_.writes) {
    EXPECT_LE(write.size(), 36u - 2) << write;  // a CR, then 33 at most
  }
  End();
  EXPECT_EQ(Screen(stderr_.Bytes(), 36), Shown{});
}

// Asked again at each redraw: the next line fits a terminal made narrower.
// What stood past its new width is the terminal's to cut off; blanks there
// would wrap.
TEST_F(ProgressTest, ATerminalMadeNarrowerGetsALineThatFitsIt) {
  stderr_.columns = 36;
  Start();
  Examine(11, milliseconds(600));
  ASSERT_EQ(Screen(stderr_.Bytes(), 36), Shown{"11 files, 6 scores"});
  stderr_.columns = 10;
  Examine(1, milliseconds(600));
  EXPECT_EQ(stderr_.writes.back(), "\r12, 7  ");
}

TEST_F(ProgressTest, ATerminalNarrowerThanTheNumbersShowsNothing) {
  stderr_.columns = 6;  // "2, 1", the echo's room and the last column: 7
  Start();
  Examine(5, milliseconds(600));
  End();
  EXPECT_EQ(stderr_.Bytes(), "");
  EXPECT_EQ(stderr_.blankOnInterrupt, 0u);
}

// Before each draw the interrupt is told how much of the row to blank: the
// line and the room for "^C" after it; after the erase, nothing.
TEST_F(ProgressTest, AnInterruptWouldBlankWhatIsShown) {
  stderr_.columns = 40;
  Start();
  Examine(3, milliseconds(600));
  ASSERT_EQ(stderr_.writes.size(), 2u);
  EXPECT_EQ(stderr_.blankedBeforeWrites[1], stderr_.writes[1].size() - 1 + 2);
  WriteMessage(messages_, "Cannot read the file: x.mus: File access denied");
  EXPECT_EQ(stderr_.blankOnInterrupt, 0u);
  Examine(1, milliseconds(600));
  EXPECT_EQ(stderr_.blankOnInterrupt,
            std::string("4 files examined, 3 scores listed").size() + 2);
  End();
  EXPECT_EQ(stderr_.blankOnInterrupt, 0u);
}

// A stop of job control blanks what an interrupt would, and the continue
// after it draws again the very line last drawn; nothing once it is erased.
TEST_F(ProgressTest, AContinueAfterAStopWouldDrawTheLineAgain) {
  stderr_.columns = 40;
  Start();
  Examine(3, milliseconds(600));
  ASSERT_EQ(stderr_.writes.size(), 2u);
  EXPECT_EQ(stderr_.drawnAfterStop, stderr_.writes[1]);
  Examine(1, milliseconds(600));
  EXPECT_EQ(stderr_.drawnAfterStop, stderr_.writes.back());
  WriteMessage(messages_, "Cannot read the file: x.mus: File access denied");
  EXPECT_EQ(stderr_.drawnAfterStop, "");
  Examine(1, milliseconds(600));
  EXPECT_EQ(stderr_.drawnAfterStop, stderr_.writes.back());
  End();
  EXPECT_EQ(stderr_.drawnAfterStop, "");
}

// A folder that turns slow after a fast start shows its counts on time:
// every name reads the clock, however fast the ones before it came.
TEST_F(ProgressTest, ANameAfterAFastStartIsShownOnTime) {
  Start();
  Examine(32000, milliseconds(0));
  Examine(32, milliseconds(200));
  int reads = clock_.reads;
  Examine(10, milliseconds(200));
  EXPECT_EQ(clock_.reads, reads + 10);
  EXPECT_EQ(Screen(stderr_.Bytes()),
            Shown{"32042 files examined, 16021 scores listed"});
}

}  // namespace
}  // namespace clefdex
