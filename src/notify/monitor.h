#pragma once
// When to tell a person: the agent's conditions (the IRD silent, the database gone, another
// agent, a stuck document, answers waiting on the accounting program's lock) are reported
// once they have lasted their threshold, and again as recovered when they end; one-off events
// (a rejected document, a return in doubt) as they happen. At most one notice of each kind
// goes out per repeat time (15 min by default); recovered notices are never held back. What
// is held back is counted and told when the time has passed.
//
// Single-threaded: every call comes from the thread that runs the timer. Notices go to the
// sink at once; the sink (Delivery) sends them on its own thread.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "notify/notice.h"

namespace dravo::notify {

class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  // Takes the notice for delivery; returns at once, never throws.
  virtual void Send(const Notice& notice) = 0;
};

struct Thresholds {
  std::chrono::seconds ird_unreachable{300};
  std::chrono::seconds database_unreachable{300};
  std::chrono::seconds other_agent{600};
  std::chrono::seconds write_back_waiting{300};
  // A stuck document is measured by its age, which the caller compares with the limit; told
  // when first seen.
  std::chrono::seconds stuck{0};
  std::chrono::seconds repeat{900};

  std::chrono::seconds After(Event condition) const;
};

class Monitor {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // `sink` must outlive the monitor.
  Monitor(Thresholds thresholds, NoticeSink& sink);

  // A condition's state as of `now` (`local_now` its local time text). `summary` says what is
  // wrong, when it is on; the latest one goes out.
  void Condition(Event condition, bool on, Time now, const std::string& local_now,
                 const std::string& summary = "");
  // A one-off event: sent now when its kind may be, else held and counted.
  void Occurred(Event kind, Time now, const std::string& local_now, const std::string& summary,
                const std::string& what_to_do);
  // Sends what was held back and is now due, and conditions that passed their threshold.
  void Flush(Time now);
  // Whether a notice of `kind` may go out at `now`.
  bool MaySend(Event kind, Time now) const;

 private:
  struct On {
    Time began;
    std::string since;
    std::string summary;
    bool told = false;
  };
  struct Held {
    std::string since;
    std::string summary;
    std::string what_to_do;
    std::int64_t count = 0;
  };
  void Tell(Event kind, Time now, Notice notice);
  void TellCondition(Event condition, On& on, Time now);

  Thresholds thresholds_;
  NoticeSink& sink_;
  std::map<Event, On> conditions_;
  std::map<Event, Held> held_;
  std::map<Event, Time> last_sent_;
};

// What to do about a condition or event, in one or two sentences.
std::string WhatToDo(Event event);

}  // namespace dravo::notify
