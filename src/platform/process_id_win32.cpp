#include "platform/process_id.h"

#include <windows.h>

namespace dravo::platform {

std::int64_t CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace dravo::platform
