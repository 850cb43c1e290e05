// The decision over the output named, driven through a fake of what the
// platform's open found: each kind of file, each failure of each thing the
// decision asks of it, and what comes of it: written, refused or emptied.

#include "app/output_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/finale_fixture.h"
#include "platform/io_error.h"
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
  std::optional<int> readFails{};
  std::optional<int> sizeFails{};
  std::optional<int> emptyFails{};
};

// Records what the decision asked of it.
class FakeOpenedOutput : public platform::OpenedOutput {
 public:
  explicit FakeOpenedOutput(FakeFile file) : file_(std::move(file)) {}

  bool read = false;
  bool emptied = false;

  Kind WhatOpened() const override { return file_.kind; }
  bool IsStandardOutputFile() const override { return file_.isStandardOutput; }
  std::size_t ReadStart(std::span<unsigned char> buffer) override {
    if (file_.kind == Kind::WriteOnlyFile) std::abort();  // cannot read
    read = true;
    if (file_.readFails) throw EInOutError(*file_.readFails);
    std::size_t count = std::min(buffer.size(), file_.content.size());
    std::copy_n(file_.content.begin(), count, buffer.begin());
    return count;
  }
  std::uint64_t Size() override {
    if (file_.sizeFails) throw EInOutError(*file_.sizeFails);
    return file_.content.size();
  }
  void Empty() override {
    if (file_.emptyFails) throw EInOutError(*file_.emptyFails);
    emptied = true;
  }
  std::unique_ptr<platform::Device> TakeDevice() override {
    return std::make_unique<testing::StringDevice>(false);
  }

 private:
  FakeFile file_;
};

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

const GuardCase kCases[] = {
    // A FIFO, pipe or device is written as it is, never read or emptied.
    {"StreamIsWrittenUnread", {.kind = Kind::Stream, .content = Score(2000)},
     Outcome::Device},
    {"NewFileIsTakenAsItIs", {}, Outcome::Device, 0, false, true},
    {"PlainTableIsEmptied", {.content = "old\r\n"}, Outcome::Device, 0, true,
     true},
    {"ScoreIsRefused", {.content = Score(3000)}, Outcome::Refused, 5, false,
     true},
    {"BareSignatureIsAScore", {.content = "ENIGMA BINARY FILE"},
     Outcome::Refused, 5, false, true},
    {"FailedReadRefusesWithItsCode",
     {.content = "old\r\n", .readFails = 1117}, Outcome::Refused, 1117, false,
     true},
    {"FailedEmptyingFailsWithItsCode",
     {.content = "old\r\n", .emptyFails = 112}, Outcome::Refused, 112, false,
     true},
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
};

class OutputGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(OutputGuardTest, DecidesFromWhatWasOpened) {
  const GuardCase& test = GetParam();
  FakeOpenedOutput opened(test.file);
  try {
    TocRoute route = CheckOutput(opened);
    ASSERT_NE(test.outcome, Outcome::Refused) << "went ahead";
    EXPECT_EQ(route, test.outcome == Outcome::Device
                         ? TocRoute::OpenedDevice
                         : TocRoute::StandardOutput);
  } catch (const EInOutError& failure) {
    ASSERT_EQ(test.outcome, Outcome::Refused) << failure.what();
    EXPECT_EQ(failure.Code(), test.refusalCode);
  }
  EXPECT_EQ(opened.emptied, test.emptied);
  EXPECT_EQ(opened.read, test.read);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputGuardTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace clefdex
