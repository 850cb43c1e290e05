#pragma once

// Whether the storage keeps a search's reads waiting, told from the
// caller's own reads.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace clefdex {

/// The rule for when workers read beside the caller. A read from the
/// system's cache waits next to nothing, on Linux or Windows and under
/// Wine; a cold disk's some tens of microseconds, a share's a round trip.
/// A read of the caller's whose storage kept it waiting longer than a slow
/// read adds its wait to what the storage has kept the reads waiting; one
/// that did not takes a slow read's worth off, so that a warm folder's
/// now and then (an interrupt, the processor's other work) never adds up.
/// Once that passes the budget, the storage keeps the reads waiting, and
/// does for the rest of the run: a folder that turns slow part way is told
/// from then on, one cached throughout never, nor one so small that its
/// reads wait less than the budget in all.
///
/// The first kTimedFirst reads are timed, and every read while a wait is
/// not made up for; of the rest, one in kSampleEvery, chosen at random so
/// that no pattern of the folder's files hides from it.
class StorageWaits {
 public:
  using Duration = std::chrono::nanoseconds;
  static constexpr Duration kSlowRead = std::chrono::microseconds(25);
  static constexpr std::uint32_t kTimedFirst = 64;
  static constexpr std::uint32_t kSampleEvery = 4;
  /// What a warm folder's reads may be kept waiting all at once by the
  /// processor's other work: no budget is less.
  static constexpr Duration kNoise = std::chrono::milliseconds(1);

  /// The rule with `budget`, at least kNoise, and the wait past which a
  /// read is slow.
  explicit StorageWaits(Duration budget, Duration slowRead = kSlowRead)
      : budget_(std::max(budget, kNoise)), slowRead_(slowRead) {}

  /// Whether the caller's next read is to be timed.
  bool TimesNext();
  /// Counts what the storage kept the read timed last waiting.
  void Count(Duration waited);
  /// Whether what the storage has kept the reads waiting has passed the
  /// budget.
  bool Spent() const { return spent_; }

 private:
  Duration budget_;
  Duration slowRead_;
  Duration kept_{};  // waits not yet made up for by reads that did not
  bool spent_ = false;
  std::uint32_t timedFirst_ = 0;
  std::uint32_t standsFor_ = 1;  // reads the one timed last stands for
  std::uint32_t sampler_ = 0x2545F491;
};

}  // namespace clefdex
