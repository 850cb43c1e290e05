// When the storage shows itself slow enough for the reads to run ahead.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/score_folder.h"

namespace clefdex {
namespace {

using Step = StorageTiming::Step;
using std::chrono::microseconds;

struct TimingCase {
  const char* name;
  std::vector<std::pair<Step, int>> steps;  // each step and its microseconds
  bool slow;                                // after the last step
};

// `count` reads of `micros` each.
std::vector<std::pair<Step, int>> Reads(int count, int micros) {
  return std::vector<std::pair<Step, int>>(count, {Step::Read, micros});
}

std::vector<std::pair<Step, int>> operator+(std::vector<std::pair<Step, int>> a,
                                            std::vector<std::pair<Step, int>> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class StorageTimingTest : public ::testing::TestWithParam<TimingCase> {};

// Slow only once the whole sequence has shown it, never before the end.
TEST_P(StorageTimingTest, TellsSlowStorageFromAWarmFolder) {
  const TimingCase& c = GetParam();
  StorageTiming timing;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const bool slow =
        timing.ShowsSlow(c.steps[i].first, microseconds(c.steps[i].second));
    if (i + 1 < c.steps.size()) {
      ASSERT_FALSE(slow) << "step " << i;
    } else {
      EXPECT_EQ(slow, c.slow);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StorageTimingTest,
    ::testing::Values(
        TimingCase{"WarmReads", Reads(64, 5), false},
        // A busy machine holds one read for a while: a warm folder still.
        TimingCase{"WarmReadsOneHeld", Reads(3, 5) + Reads(1, 900) + Reads(4, 5),
                   false},
        TimingCase{"WarmReadsTwoHeldInARow",
                   Reads(3, 5) + Reads(2, 300) + Reads(3, 5), false},
        TimingCase{"ColdDisk", Reads(8, 80), true},
        TimingCase{"ColdDiskWithTwoCachedReads",
                   Reads(3, 80) + Reads(2, 5) + Reads(3, 80), true},
        TimingCase{"HalfTheReadsSlow", Reads(4, 80) + Reads(4, 5), false},
        // A share: two steps in a row that each wait a round trip.
        TimingCase{"ShareListingThenRead",
                   {{Step::Listing, 1500}, {Step::Read, 1500}}, true},
        TimingCase{"ShareTwoReads", Reads(1, 5) + Reads(2, 2000), true},
        // A quick step of the listing says nothing; a quick read does.
        TimingCase{"SlowStepsWithQuickListingBetween",
                   {{Step::Read, 2000}, {Step::Listing, 1}, {Step::Read, 2000}},
                   true},
        TimingCase{"SlowStepsWithQuickReadBetween",
                   {{Step::Read, 2000}, {Step::Read, 5}, {Step::Read, 2000}},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clefdex
