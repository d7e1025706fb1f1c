#include "platform/clock.h"

#include <windows.h>

namespace dravo::platform {

LocalTime SystemClock::Now() const {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return LocalTime{local.wYear, local.wMonth,  local.wDay,
                   local.wHour, local.wMinute, local.wSecond};
}

}  // namespace dravo::platform
