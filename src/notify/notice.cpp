#include "notify/notice.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace dravo::notify {

const char* EventName(Event event) {
  switch (event) {
    case Event::kStuck:
      return "stuck";
    case Event::kIrdUnreachable:
      return "ird_unreachable";
    case Event::kDatabaseUnreachable:
      return "database_unreachable";
    case Event::kRejected:
      return "rejected";
    case Event::kInDoubt:
      return "in_doubt";
    case Event::kOtherAgent:
      return "other_agent";
    case Event::kWriteBackWaiting:
      return "write_back_waiting";
    case Event::kRecovered:
      return "recovered";
    case Event::kDailySummary:
      return "daily_summary";
    case Event::kTest:
      return "test";
  }
  return "unknown";
}

std::string DurationText(std::int64_t seconds) {
  if (seconds < 60) return fmt::format("{} s", seconds);
  const std::int64_t minutes = seconds / 60, hours = minutes / 60, days = hours / 24;
  if (hours == 0) return fmt::format("{} min", minutes);
  if (days == 0)
    return minutes % 60 ? fmt::format("{} h {} min", hours, minutes % 60)
                        : fmt::format("{} h", hours);
  return hours % 24 ? fmt::format("{} d {} h", days, hours % 24) : fmt::format("{} d", days);
}

std::string ReadableLine(const Notice& notice, const Identity& identity) {
  std::string line = "[Dravo] " + (identity.database.empty() ? "(no database)" : identity.database);
  if (!identity.host.empty()) line += " on " + identity.host;
  if (!identity.account.empty()) line += ", IRD account " + identity.account;
  line += ": " + notice.summary;
  if (!notice.since.empty()) {
    line += " (since " + notice.since;
    if (notice.lasted_seconds) line += ", " + DurationText(*notice.lasted_seconds);
    line += ")";
  }
  if (!line.empty() && line.back() != '.') line += ".";
  if (!notice.what_to_do.empty()) line += " " + notice.what_to_do;
  // One line: a detail taken from elsewhere (an error text) keeps no line break.
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return line;
}

std::string NoticeJson(const Notice& notice, const Identity& identity) {
  using Json = nlohmann::ordered_json;
  const std::string line = ReadableLine(notice, identity);
  Json counts = Json::object();
  for (const auto& [name, count] : notice.counts) counts[name] = count;
  const Json json = {
      {"event", EventName(notice.event)},
      {"text", line},
      {"content", line},
      {"ended", notice.ended ? Json(EventName(*notice.ended)) : Json(nullptr)},
      {"database", identity.database},
      {"server", identity.server},
      {"account", identity.account},
      {"host", identity.host},
      {"agent", identity.agent},
      {"since", notice.since.empty() ? Json(nullptr) : Json(notice.since)},
      {"lasted_seconds", notice.lasted_seconds ? Json(*notice.lasted_seconds) : Json(nullptr)},
      {"counts", counts},
      {"what_to_do", notice.what_to_do}};
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::pair<std::string, std::string> NoticeBody(const Notice& notice, const Identity& identity,
                                               Format format) {
  if (format == Format::kText) return {ReadableLine(notice, identity), "text/plain; charset=utf-8"};
  return {NoticeJson(notice, identity), "application/json"};
}

}  // namespace dravo::notify
