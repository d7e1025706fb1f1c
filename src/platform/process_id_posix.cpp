/*
 * Gives getpid as the process id, and gethostname's name, or "" when it fails.
 */
#include "platform/process_id.h"

#include <unistd.h>

namespace dravo::platform {

std::int64_t CurrentProcessId() { return getpid(); }

std::string HostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps a terminating zero even when the name is cut
  // short.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace dravo::platform
