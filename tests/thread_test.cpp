#include "platform/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "app/failure_report.h"
#include "platform/process.h"

namespace clefdex {
namespace {

// Writes the words of the failure report for `crash` to standard error,
// where the death test reads them.
void ReportToStandardError(void* /*context*/,
                           const platform::Crash& crash) noexcept {
  char message[160];
  const Failure failure = CrashFailure(crash, message);
  std::fprintf(stderr, "reported %s: %s\n", failure.className,
               failure.message);
  std::fflush(stderr);
}

void ThrowOnWorker(void* /*argument*/) {
  throw std::runtime_error("lost on a worker");
}

// An exception that escapes a thread of the program's own ends the process
// through the report, with the status the report was set up with, never
// by the language's own ending (abort, status 3 on Windows).
TEST(ThreadDeathTest, AnExceptionThatEscapesAThreadEndsThroughTheReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static int context;
        platform::ReportCrashes(ReportToStandardError, &context, 7);
        platform::StartedThread* thread =
            platform::StartThread(ThrowOnWorker, nullptr);
        if (thread) platform::JoinThread(thread);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::exit(0);
      },
      ::testing::ExitedWithCode(7), "reported Exception: lost on a worker");
}

}  // namespace
}  // namespace clefdex
