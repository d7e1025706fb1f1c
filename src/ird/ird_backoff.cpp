/*
 * Doubles the wait on each unanswered posting, from one second up to the cap; an answer resets it.
 */
#include "ird/ird_backoff.h"

#include <algorithm>

namespace dravo::ird {

IrdBackoff::Duration IrdBackoff::NoAnswer(TimePoint now) {
  wait_ = waiting_ ? std::min<Duration>(wait_ * 2, longest_wait_) : kFirstWait;
  waiting_ = true;
  next_ = now + wait_;
  return wait_;
}

bool IrdBackoff::Answered() {
  const bool was_waiting = waiting_;
  waiting_ = false;
  wait_ = {};
  return was_waiting;
}

}  // namespace dravo::ird
