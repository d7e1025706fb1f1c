#pragma once
// What of the agent's log goes to the system log (the Windows Event Log): its start and stop,
// each failure and warning (the callers already log a failure that repeats only once a minute)
// and the news that things work again. The posting of each bill stays in the program's own log.
#include <memory>
#include <optional>
#include <string>

#include <spdlog/common.h>

#include "platform/system_log.h"

namespace dravo::app {

// The event a log line makes, or nullopt for a line that stays in the program's log.
std::optional<platform::SystemLogEvent> SystemLogEventOf(spdlog::level::level_enum level,
                                                         const std::string& text);

// Adds `log` to the default logger (set up by SetUpLogging), which owns it from then on.
// Call at start-up, before other threads log.
void AddSystemLog(std::unique_ptr<platform::SystemLog> log);

}  // namespace dravo::app
