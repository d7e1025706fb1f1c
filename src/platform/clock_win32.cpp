#include "platform/clock.h"

#include <windows.h>

#include <cstdint>

namespace dravo::platform {

namespace {

std::int64_t Ticks(const SYSTEMTIME& time) {
  FILETIME file{};
  SystemTimeToFileTime(&time, &file);
  return (static_cast<std::int64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
}

}  // namespace

// The local time and its offset from one reading of the UTC clock, so that both agree.
LocalTime SystemClock::Now() const {
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) GetLocalTime(&local);
  const std::int64_t offset_minutes = (Ticks(local) - Ticks(utc)) / (10'000'000LL * 60);
  return LocalTime{local.wYear,
                   local.wMonth,
                   local.wDay,
                   local.wHour,
                   local.wMinute,
                   local.wSecond,
                   static_cast<int>(offset_minutes)};
}

}  // namespace dravo::platform
