// The words of the failure report for a crash, as the system describes it.

#include "app/failure_report.h"

#include <gtest/gtest.h>

#include <string>

namespace clefdex {
namespace {

using platform::Crash;

// Checks how a crash becomes a failure's class name and message. Each row of the table pairs a
// crash with the two strings expected, and one parameterized test passes it through CrashFailure
// with a buffer on the stack. A separate test uses a buffer too small for the text.
struct CrashCase {
  // Becomes the suffix of the test's name, so googletest needs it unique and made of letters,
  // digits and underscores.
  const char* name;
  Crash crash;
  const char* className;
  const char* message;
};

class CrashFailureTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashFailureTest, SaysWhatFailedAndWhere) {
  const CrashCase& c = GetParam();
  // The longest message in the table, that of ExecutionAtZero, has 67 characters, so no case here
  // is cut.
  char message[160];
  const Failure failure = CrashFailure(c.crash, message);
  EXPECT_STREQ(failure.className, c.className);
  EXPECT_STREQ(failure.message, c.message);
}

// Fields a case leaves out keep their defaults: ExecutionAtZero sets neither address nor target
// and expects both as 00000000. Designated initializers must follow the order in which Crash
// declares its fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, CrashFailureTest,
    ::testing::Values(
        CrashCase{"ExecutionAtZero",
                  {.kind = Crash::Kind::AccessViolation,
                   .access = Crash::Access::Execution},
                  "EAccessViolation",
                  "Access violation at address 00000000. Execution of "
                  "address 00000000"},
        CrashCase{"WriteOfAnAddress",
                  {.kind = Crash::Kind::AccessViolation,
                   .address = 0x4012AB,
                   .access = Crash::Access::Write,
                   .target = 0xDEADBEEF},
                  "EAccessViolation",
                  "Access violation at address 004012AB. Write of address "
                  "DEADBEEF"},
        // Where the system does not say what was tried, nor is it said.
        CrashCase{"AccessNotTold",
                  {.kind = Crash::Kind::AccessViolation, .address = 0x10},
                  "EAccessViolation",
                  "Access violation at address 00000010. "},
        CrashCase{"StackOverflow",
                  {.kind = Crash::Kind::StackOverflow},
                  "EStackOverflow",
                  "Stack overflow"},
        CrashCase{"DivisionByZero",
                  {.kind = Crash::Kind::DivisionByZero},
                  "EDivByZero",
                  "Division by zero"},
        CrashCase{"AnyOtherByItsCode",
                  {.code = 0xC0000409},
                  "EExternalException",
                  "External exception C0000409"}),
    [](const auto& info) { return std::string(info.param.name); });

// The message never runs past its buffer, which keeps its end.
TEST(CrashFailureBufferTest, AMessageLongerThanItsBufferIsCut) {
  char message[12];
  const Failure failure = CrashFailure({.code = 0xC0000409}, message);
  // The full text, "External exception C0000409", has 27 characters; 12 bytes hold the first 11
  // and the terminating zero.
  EXPECT_STREQ(failure.message, "External ex");
}

}  // namespace
}  // namespace clefdex
