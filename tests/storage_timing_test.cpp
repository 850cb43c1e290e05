// When the storage shows itself slow enough for the reads to run ahead.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/score_folder.h"

namespace clefdex {
namespace {

using Step = StorageTiming::Step;
using std::chrono::microseconds;

// A step, how long it took, and whether the thread waited in it (slept) or
// was only held up, the processor taken from it.
struct TimedStep {
  Step step;
  int micros;
  bool waited = true;
};
using Steps = std::vector<TimedStep>;

struct TimingCase {
  const char* name;
  Steps steps;
  bool slow;  // after the last step
};

// `count` reads of `micros` each, each waiting for the storage.
Steps Reads(int count, int micros) {
  return Steps(count, {Step::Read, micros});
}

// `count` reads of `micros` each that never waited.
Steps HeldReads(int count, int micros) {
  return Steps(count, {Step::Read, micros, false});
}

Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Feeds `steps` to `timing`, the count of waits `waits` going up in each
// step that waited; whether it was slow after each.
std::vector<bool> SlowAfterEach(const Steps& steps, StorageTiming& timing,
                                std::uint64_t& waits) {
  std::vector<bool> slow;
  for (const TimedStep& step : steps) {
    if (step.waited) ++waits;
    slow.push_back(timing.ShowsSlow(step.step, microseconds(step.micros)));
  }
  return slow;
}

class StorageTimingTest : public ::testing::TestWithParam<TimingCase> {};

// Slow only once the whole sequence has shown it, never before the end.
TEST_P(StorageTimingTest, TellsSlowStorageFromAWarmFolder) {
  const TimingCase& c = GetParam();
  std::uint64_t waits = 0;
  StorageTiming timing([&waits] { return std::optional(waits); });
  const std::vector<bool> slow = SlowAfterEach(c.steps, timing, waits);
  for (std::size_t i = 0; i + 1 < slow.size(); ++i) {
    ASSERT_FALSE(slow[i]) << "step " << i;
  }
  EXPECT_EQ(slow.back(), c.slow);
}

// Where the system keeps no count of a thread's waits, reads as long as a
// cold disk's are taken for one, whether they waited or not.
TEST(StorageTimingWithoutWaitCountTest, TakesLongReadsForSlowStorage) {
  std::uint64_t waits = 0;
  StorageTiming timing([] { return std::optional<std::uint64_t>(); });
  const std::vector<bool> slow = SlowAfterEach(HeldReads(8, 80), timing, waits);
  EXPECT_EQ(slow, std::vector<bool>({false, false, false, false, false, false,
                                     false, true}));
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
                   false},
        // A virtual machine's host takes the processor for a stretch of
        // warm reads: each as long as a cold disk's, none waiting.
        TimingCase{"WarmReadsHeldByTheProcessor", HeldReads(40, 60), false},
        TimingCase{"WarmReadsHeldByTheProcessorAMillisecond",
                   HeldReads(8, 1500), false},
        TimingCase{"ListingHeldByTheProcessorThenRead",
                   {{Step::Listing, 1500, false}, {Step::Read, 1500, false}},
                   false},
        TimingCase{"ColdDiskAfterHeldReads", HeldReads(8, 60) + Reads(8, 80),
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clefdex
