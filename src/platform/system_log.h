#pragma once
// The system's log for administrators: the Application log of the Event Log on Windows, under
// the event source "Dravo" (registered by the installer, its texts in the message table of
// dravo.exe). None on POSIX, where the service's standard error is the system log (journald).
#include <memory>
#include <string>

namespace dravo::platform {

// The kinds of events, each with its own event id and severity in the message table.
enum class SystemLogEvent { Started, Stopped, Failure, Warning, Recovered };

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // Writes one event with `text` (UTF-8) as its detail. Never throws: a log that cannot be
  // written must not stop the agent.
  virtual void Write(SystemLogEvent event, const std::string& text) = 0;
};

// The system log under `source`, or nullptr where there is none (POSIX, or the Event Log
// cannot be opened).
std::unique_ptr<SystemLog> OpenSystemLog(const std::string& source);

}  // namespace dravo::platform
