// POSIX: journald (or whatever runs the service) keeps the standard error; nothing more to do.
#include "platform/system_log.h"

namespace dravo::platform {

std::unique_ptr<SystemLog> OpenSystemLog(const std::string&) { return nullptr; }

}  // namespace dravo::platform
