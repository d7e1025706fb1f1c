// Windows: the Event Log through RegisterEventSource / ReportEvent. The event ids come from
// event_messages_win32.mc, compiled by windmc into dravo.exe's message table.
#include "platform/system_log.h"

#include <windows.h>

#include "event_messages_win32.h"
#include "platform/system_message_win32.h"

namespace dravo::platform {
namespace {

// Owns the handle RegisterEventSourceW returned and releases it when destroyed.
class EventLog : public SystemLog {
 public:
  explicit EventLog(HANDLE source) : source_(source) {}
  ~EventLog() override { DeregisterEventSource(source_); }

  void Write(SystemLogEvent event, const std::string& text) override {
    const std::wstring detail = Wide(text);
    LPCWSTR strings[] = {detail.c_str()};
    // The detail is the event's single insertion string; ReportEventW's result is ignored, so a
    // failed write is simply lost, which keeps Write from throwing.
    ReportEventW(source_, Type(event), 0, Id(event), nullptr, 1, 0, strings, nullptr);
  }

 private:
  // Failure maps to an error entry and Warning to a warning entry; Started, Stopped and Recovered
  // are informational.
  static WORD Type(SystemLogEvent event) {
    switch (event) {
      case SystemLogEvent::Failure:
        return EVENTLOG_ERROR_TYPE;
      case SystemLogEvent::Warning:
        return EVENTLOG_WARNING_TYPE;
      default:
        return EVENTLOG_INFORMATION_TYPE;
    }
  }
  static DWORD Id(SystemLogEvent event) {
    switch (event) {
      case SystemLogEvent::Started:
        return DRAVO_EVENT_STARTED;
      case SystemLogEvent::Stopped:
        return DRAVO_EVENT_STOPPED;
      case SystemLogEvent::Failure:
        return DRAVO_EVENT_FAILURE;
      case SystemLogEvent::Warning:
        return DRAVO_EVENT_WARNING;
      case SystemLogEvent::Recovered:
        // Recovered leaves the switch for the return below, so every path returns an id, and a
        // value outside the enum also gets the Recovered id.
        break;
    }
    return DRAVO_EVENT_RECOVERED;
  }

  HANDLE source_;
};

}  // namespace

std::unique_ptr<SystemLog> OpenSystemLog(const std::string& source) {
  HANDLE handle = RegisterEventSourceW(nullptr, Wide(source).c_str());
  // Without a registered source the caller gets no log object.
  if (handle == nullptr) return nullptr;
  return std::make_unique<EventLog>(handle);
}

}  // namespace dravo::platform
