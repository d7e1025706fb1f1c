#include "notify/monitor.h"

#include <fmt/format.h>

#include <utility>

namespace dravo::notify {
namespace {

// What is over, for a recovered notice.
const char* EndText(Event condition) {
  switch (condition) {
    case Event::kStuck:
      return "nothing is pending longer than the limit any more";
    case Event::kIrdUnreachable:
      return "the IRD answers again";
    case Event::kDatabaseUnreachable:
      return "the accounting database is connected again";
    case Event::kOtherAgent:
      return "the other agent has let go; this one posts again";
    case Event::kWriteBackWaiting:
      return "the waiting answers are written back";
    default:
      return "it is over";
  }
}

// What is wrong, when the caller gave no words for it.
const char* DefaultSummary(Event condition) {
  switch (condition) {
    case Event::kStuck:
      return "a document has been pending longer than the limit";
    case Event::kIrdUnreachable:
      return "no answer from the IRD";
    case Event::kDatabaseUnreachable:
      return "no connection to the accounting database";
    case Event::kOtherAgent:
      return "another Dravo holds the database and IRD account; this one posts nothing";
    case Event::kWriteBackWaiting:
      return "IRD answers are waiting to be written back: the accounting program holds its lock";
    default:
      return EventName(condition);
  }
}

}  // namespace

std::chrono::seconds Thresholds::After(Event condition) const {
  switch (condition) {
    case Event::kIrdUnreachable:
      return ird_unreachable;
    case Event::kDatabaseUnreachable:
      return database_unreachable;
    case Event::kOtherAgent:
      return other_agent;
    case Event::kWriteBackWaiting:
      return write_back_waiting;
    case Event::kStuck:
      return stuck;
    default:
      return std::chrono::seconds(0);
  }
}

std::string WhatToDo(Event event) {
  switch (event) {
    case Event::kStuck:
      return "Run dravo status and dravo check on that computer, and see the agent's log.";
    case Event::kIrdUnreachable:
      return "Check this computer's internet connection; the agent posts again by itself once "
             "the IRD answers.";
    case Event::kDatabaseUnreachable:
      return "Check that the database server runs and the agent's login works (dravo doctor).";
    case Event::kRejected:
      return "Correct the document in the accounting program, then post it again with dravo "
             "retry.";
    case Event::kInDoubt:
      return "Look the return up in the IRD's portal: the IRD may hold its first posting.";
    case Event::kOtherAgent:
      return "Stop one of the two agents: one agent per database and account.";
    case Event::kWriteBackWaiting:
      return "Nothing is lost (the answers are kept); if it lasts, close what holds the "
             "accounting program's lock.";
    case Event::kRecovered:
      return "Nothing to do.";
    case Event::kDailySummary:
    case Event::kTest:
      return "";
  }
  return "";
}

Monitor::Monitor(Thresholds thresholds, NoticeSink& sink) : thresholds_(thresholds), sink_(sink) {}

bool Monitor::MaySend(Event kind, Time now) const {
  if (kind == Event::kRecovered) return true;
  const auto last = last_sent_.find(kind);
  return last == last_sent_.end() || now - last->second >= thresholds_.repeat;
}

void Monitor::Tell(Event kind, Time now, Notice notice) {
  if (kind != Event::kRecovered) last_sent_[kind] = now;
  sink_.Send(notice);
}

void Monitor::TellCondition(Event condition, On& on, Time now) {
  if (on.told || now - on.began < thresholds_.After(condition) || !MaySend(condition, now)) return;
  on.told = true;
  Notice notice;
  notice.event = condition;
  notice.since = on.since;
  notice.lasted_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - on.began).count();
  notice.summary = on.summary.empty() ? DefaultSummary(condition) : on.summary;
  notice.what_to_do = WhatToDo(condition);
  Tell(condition, now, std::move(notice));
}

void Monitor::Condition(Event condition, bool on, Time now, const std::string& local_now,
                        const std::string& summary) {
  auto found = conditions_.find(condition);
  if (!on) {
    if (found == conditions_.end()) return;
    if (found->second.told) {
      Notice notice;
      notice.event = Event::kRecovered;
      notice.ended = condition;
      notice.since = found->second.since;
      notice.lasted_seconds =
          std::chrono::duration_cast<std::chrono::seconds>(now - found->second.began).count();
      notice.summary = std::string(EventName(condition)) + " is over: " + EndText(condition);
      notice.what_to_do = WhatToDo(Event::kRecovered);
      Tell(Event::kRecovered, now, std::move(notice));
    }
    conditions_.erase(found);
    return;
  }
  if (found == conditions_.end())
    found = conditions_.emplace(condition, On{now, local_now, "", false}).first;
  if (!summary.empty()) found->second.summary = summary;
  TellCondition(condition, found->second, now);
}

void Monitor::Occurred(Event kind, Time now, const std::string& local_now,
                       const std::string& summary, const std::string& what_to_do) {
  Held& held = held_[kind];
  if (held.count++ == 0) held = {local_now, summary, what_to_do, 1};
  Flush(now);
}

void Monitor::Flush(Time now) {
  for (auto& [condition, on] : conditions_) TellCondition(condition, on, now);
  for (auto it = held_.begin(); it != held_.end();) {
    if (!MaySend(it->first, now)) {
      ++it;
      continue;
    }
    const Held& held = it->second;
    Notice notice;
    notice.event = it->first;
    notice.since = held.since;
    notice.summary = held.count == 1
                         ? held.summary
                         : fmt::format("{} documents; the first: {}", held.count, held.summary);
    notice.what_to_do = held.what_to_do;
    notice.counts = {{"documents", held.count}};
    Tell(it->first, now, std::move(notice));
    it = held_.erase(it);
  }
}

}  // namespace dravo::notify
