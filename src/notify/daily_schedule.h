#pragma once
// When the daily summary is due: once a day, at the first look at or after its local time.
// An agent started after that time sends its first summary the next day.
#include <string>

#include "platform/clock.h"

namespace dravo::notify {

class DailySchedule {
 public:
  // `minute`: minutes after local midnight; `start`: the local time the agent started.
  DailySchedule(int minute, const platform::LocalTime& start);
  // True once per day, at the first call at or after the time; then false until the next day.
  bool Due(const platform::LocalTime& now);

 private:
  int minute_;
  std::string last_day_;  // "yyyy-mm-dd" of the last summary (or of a start past the time)
};

}  // namespace dravo::notify
