#pragma once
// The agent's heartbeat file (--status-file): a small JSON object that lets a monitoring system
// or a person see that the agent is alive and what it did, without touching the database.
//
//   {"started":"2025-06-01T09:00:00","last_tick":"2025-06-01T10:15:42","last_outcome":"worked",
//    "last_posting":"2025-06-01T10:15:40","last_failure":null,"last_failure_time":null,
//    "bills_posted":12,"returns_posted":2,"waiting_for_ird":false,"writebacks_waiting":false,
//    "other_agent":null,"notify":[],"stopped":null,"pid":4242,"version":"0.1.0"}
//
// "other_agent" names the agent that works on the database while this one waits for it
// ("last_outcome":"another_agent"). Times are the computer's local time. The object is fed
// with each tick's TickResult and is
// written through `write` (which must replace the file whole, e.g. platform::ReplaceFileContent)
// at most once a second: each write carries every change since the previous one, and while the
// agent runs the file is rewritten every second, so its modification time is a heartbeat. A
// failing write is logged (once a minute while it repeats) and never stops the agent.
// Single-threaded: every call comes from the thread that runs the timer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/main_form.h"
#include "base/repeat_filter.h"
#include "platform/clock.h"

namespace dravo::app {

class HeartbeatFile {
 public:
  using Write = std::function<void(const std::string& json)>;
  static constexpr std::chrono::seconds kInterval{1};

  // `clock` must outlive the object.
  HeartbeatFile(Write write, const platform::Clock& clock, std::int64_t pid);

  // The agent has started: written at once.
  void Started();
  // A tick has ended: counted, and written when the last write is a second old or more.
  void Record(const TickResult& tick);
  // The agent is ending: written at once with the time in "stopped".
  void Stopped();
  // Where notifications go, as "scheme://host" (never the whole address): "notify".
  void NotifiesTo(std::vector<std::string> shown) { notify_ = std::move(shown); }

  // The object as it stands.
  std::string Json() const;

 private:
  void WriteNow();

  Write write_;
  const platform::Clock& clock_;
  std::int64_t pid_;
  std::string started_;
  std::optional<std::string> last_tick_, last_outcome_, last_posting_, last_failure_,
      last_failure_time_, stopped_;
  std::int64_t bills_posted_ = 0;
  std::int64_t returns_posted_ = 0;
  bool waiting_for_ird_ = false;
  bool writebacks_waiting_ = false;
  std::optional<std::string> other_agent_;  // who works on the database instead of this agent
  std::vector<std::string> notify_;
  std::optional<std::chrono::steady_clock::time_point> last_write_;
  RepeatFilter write_failures_;
};

}  // namespace dravo::app
