#include "app/storage_waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/score_folder.h"

namespace clefdex {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Wait = StorageWaits::Duration;

// The number of the read (from 1) after which the rule is spent, for
// `reads` reads of which the storage keeps the i-th waiting `wait(i)`; none
// where it never is.
std::optional<std::size_t> SpentAfter(StorageWaits rule, std::size_t reads,
                                      const std::function<Wait(std::size_t)>& wait) {
  for (std::size_t i = 0; i < reads; ++i) {
    if (rule.TimesNext()) rule.Count(wait(i));
    if (rule.Spent()) return i + 1;
  }
  return std::nullopt;
}

struct Case {
  std::string what;
  std::size_t reads;
  std::function<Wait(std::size_t)> wait;
  // Spent after a read from `first` to `last`, or never where both are 0.
  std::size_t first = 0;
  std::size_t last = 0;
};

Wait Cached(std::size_t) { return microseconds(3); }

TEST(StorageWaitsTest, TheDefaultBudgetIsSpentWhereTheStorageKeepsReadsWaiting) {
  const std::vector<Case> cases = {
      {"warm", 20000, Cached},
      {"warm under Wine, each read some microseconds beyond its calls", 20000,
       [](std::size_t) { return microseconds(20); }},
      {"warm, one read held up 4 ms by the processor's other work", 20000,
       [](std::size_t i) { return i == 5000 ? milliseconds(4) : microseconds(3); }},
      {"a share at 500 us a read", 2000,
       [](std::size_t) { return microseconds(500); }, 11, 11},
      {"a cold disk at 50 us a read", 20000,
       [](std::size_t) { return microseconds(50); }, 101, 101},
      {"every other file cached on the share", 2000,
       [](std::size_t i) { return i % 2 ? microseconds(500) : microseconds(2); },
       22, 22},
      {"cached, cached, cold, past the reads all timed", 20000,
       [](std::size_t i) {
         return i >= 1000 && i % 3 == 2 ? microseconds(500) : microseconds(2);
       },
       1000, 1200},
      {"turning slow half way", 20000,
       [](std::size_t i) { return i < 10000 ? microseconds(2) : microseconds(500); },
       10001, 10100},
      {"a folder of two scores at 2 ms a read", 2,
       [](std::size_t) { return milliseconds(2); }},
  };
  for (const Case& c : cases) {
    const std::optional<std::size_t> spent =
        SpentAfter(StorageWaits(kStorageWaitBudget), c.reads, c.wait);
    if (c.last == 0) {
      EXPECT_FALSE(spent) << c.what << ": spent after read " << *spent;
    } else {
      ASSERT_TRUE(spent) << c.what;
      EXPECT_GE(*spent, c.first) << c.what;
      EXPECT_LE(*spent, c.last) << c.what;
    }
  }
}

// With no budget (the pool forced on), a share's reads spend it at the
// third, and neither reads from the cache nor a read held up alone by the
// processor's other work ever do.
TEST(StorageWaitsTest, NoBudgetIsSpentBySlowReadsAlone) {
  const StorageWaits noBudget(Wait{});
  EXPECT_FALSE(SpentAfter(noBudget, 20000, Cached));
  EXPECT_FALSE(SpentAfter(noBudget, 20000, [](std::size_t i) {
    return i % 500 == 40 ? microseconds(600) : microseconds(3);
  }));
  EXPECT_EQ(SpentAfter(noBudget, 100, [](std::size_t i) {
              return i < 40 ? microseconds(3) : microseconds(500);
            }),
            43u);
}

}  // namespace
}  // namespace clefdex
