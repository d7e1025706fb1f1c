/*
 * Fires at most once per local date: it remembers the last date it fired as yyyy-mm-dd text and
 * compares minutes since midnight with the target.
 */
#include "notify/daily_schedule.h"

#include <fmt/format.h>

namespace dravo::notify {
namespace {

std::string Day(const platform::LocalTime& t) {
  return fmt::format("{:04d}-{:02d}-{:02d}", t.year, t.month, t.day);
}

bool Passed(const platform::LocalTime& t, int minute) { return t.hour * 60 + t.minute >= minute; }

}  // namespace

DailySchedule::DailySchedule(int minute, const platform::LocalTime& start) : minute_(minute) {
  // Marking the start day as done skips a time already past at startup.
  if (Passed(start, minute_)) last_day_ = Day(start);
}

bool DailySchedule::Due(const platform::LocalTime& now) {
  if (!Passed(now, minute_) || Day(now) == last_day_) return false;
  last_day_ = Day(now);
  return true;
}

}  // namespace dravo::notify
