#include "platform/process_id.h"

#include <unistd.h>

namespace dravo::platform {

std::int64_t CurrentProcessId() { return getpid(); }

}  // namespace dravo::platform
