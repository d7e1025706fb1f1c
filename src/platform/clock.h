#pragma once
// The computer's clocks, injected so that time-dependent rules can be tested: the local wall
// time (the real-time rule compares it with the client's time) and a steady clock for waits
// (it never jumps when the wall clock is set).
#include <chrono>

namespace dravo::platform {

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int utc_offset_minutes = 0;  // local time minus UTC, e.g. 345 in Nepal
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
  virtual std::chrono::steady_clock::time_point Steady() const = 0;
};

// The computer's own clocks; the only place the program reads the time.
class SystemClock : public Clock {
 public:
  LocalTime Now() const override;
  std::chrono::steady_clock::time_point Steady() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace dravo::platform
