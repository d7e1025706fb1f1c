#pragma once
// Spaces out postings while the IRD interface gives no answer (a time-out, a refused
// connection, an error page, an empty body): the next posting waits 1 s, then 2, 4, ... up to
// 60 s; any answer that carries a code ends the waiting at once. The same growing pause spaces
// out write-backs while the accounting program holds a table (up to 30 s). Time is an input.
#include <chrono>

namespace dravo::ird {

class IrdBackoff {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  static constexpr Duration kFirstWait = std::chrono::seconds(1);
  static constexpr Duration kLongestWait = std::chrono::seconds(60);

  explicit IrdBackoff(Duration longest_wait = kLongestWait) : longest_wait_(longest_wait) {}

  // Whether a posting may go out at `now`.
  bool MayPost(TimePoint now) const { return !waiting_ || now >= next_; }
  // A posting got no answer at `now`; returns how long the next one waits.
  Duration NoAnswer(TimePoint now);
  // A posting got an answer; returns whether the agent had been waiting.
  bool Answered();
  bool waiting() const { return waiting_; }

 private:
  Duration longest_wait_;
  bool waiting_ = false;
  Duration wait_{};
  TimePoint next_{};
};

}  // namespace dravo::ird
