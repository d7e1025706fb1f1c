#pragma once
// Keeps a failure that repeats on every tick from flooding the log: a message that differs from
// the previous one is logged at once; the same message again is logged at most once per
// interval, with how many times in a row it has come. Time is an input, so the rule is
// testable without waiting.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace dravo {

class RepeatFilter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RepeatFilter(Clock::duration interval = std::chrono::minutes(1)) : interval_(interval) {}

  // Whether to log `message` now: nullopt to stay silent, otherwise how many times in a row
  // it has come (1 for a new message).
  std::optional<std::uint64_t> Admit(const std::string& message, Clock::time_point now);
  // The repeated condition is over (a tick worked): the next message counts as new.
  void Clear();

 private:
  Clock::duration interval_;
  std::string last_;
  std::uint64_t in_a_row_ = 0;
  Clock::time_point last_logged_{};
};

}  // namespace dravo
