#pragma once
// What the agent tells a person, and the shape it goes out in. A notice names the company's
// database, server and IRD account (never a password), the host and agent, since when, the
// counts and what to do, and carries one readable line. It never holds a request body, a
// buyer's PAN or an amount.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravo::notify {

enum class Event {
  kStuck,                // a document pending longer than the limit
  kIrdUnreachable,       // no answer from the IRD
  kDatabaseUnreachable,  // no connection to the accounting database
  kRejected,             // a document answered 102 to 105
  kInDoubt,              // a return the IRD may hold twice
  kOtherAgent,           // another agent holds the database and account
  kWriteBackWaiting,     // answers wait on the accounting program's lock
  kRecovered,            // the end of one of the conditions above
  kDailySummary,
  kTest,  // dravo notify-test
};

// "stuck", "ird_unreachable", ... as the messages name them.
const char* EventName(Event event);

// Who sends: the same for every notice of one agent.
struct Identity {
  std::string database;
  std::string server;
  std::string account;  // the IRD user name
  std::string host;
  std::string agent;  // "dravo 0.1.0 on HOST pid N"
};

struct Notice {
  Event event = Event::kTest;
  std::optional<Event> ended;                  // kRecovered: the condition that is over
  std::string since;                           // local time it began, "yyyy-mm-ddThh:mm:ss"
  std::optional<std::int64_t> lasted_seconds;  // how long it lasted (kRecovered) or has lasted
  std::string summary;                         // what is wrong, one short sentence
  std::string what_to_do;
  std::vector<std::pair<std::string, std::int64_t>> counts;  // in this order
};

enum class Format { kJson, kText };

// "[Dravo] SHOP (server, account acme): no answer from the IRD since 10:15 (5 min). What to
// do: ..." on one line.
std::string ReadableLine(const Notice& notice, const Identity& identity);
// The JSON object: event, text and content (the readable line), database, server, account,
// host, agent, since, lasted_seconds, ended, counts, what_to_do.
std::string NoticeJson(const Notice& notice, const Identity& identity);
// The body and its content type in the given format.
std::pair<std::string, std::string> NoticeBody(const Notice& notice, const Identity& identity,
                                               Format format);

// "45 s", "12 min", "3 h 5 min", "2 d 4 h".
std::string DurationText(std::int64_t seconds);

}  // namespace dravo::notify
