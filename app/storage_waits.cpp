// The rule for when the storage keeps a search's reads waiting.

#include "app/storage_waits.h"

#include <algorithm>

namespace clefdex {

// The first kTimedFirst reads are all timed, so that storage slow from the
// start, and a small folder's whole wait, are told exactly, and so is
// every read while a wait is not yet made up for; the rest by a xorshift
// generator with a fixed start, so that a folder is sampled the same way
// on every run, each read timed standing for kSampleEvery that did not
// wait.
bool StorageWaits::TimesNext() {
  if (timedFirst_ < kTimedFirst || kept_ > Duration{}) {
    timedFirst_ += timedFirst_ < kTimedFirst;
    standsFor_ = 1;
    return true;
  }
  standsFor_ = kSampleEvery;
  sampler_ ^= sampler_ << 13;
  sampler_ ^= sampler_ >> 17;
  sampler_ ^= sampler_ << 5;
  return sampler_ % kSampleEvery == 0;
}

// A read that did not wait makes up for as much as a slow read may wait.
void StorageWaits::Count(Duration waited) {
  if (waited > slowRead_) {
    kept_ += waited;
  } else {
    kept_ -= std::min(kept_, slowRead_ * standsFor_);
  }
  spent_ = spent_ || kept_ > budget_;
}

}  // namespace clefdex
