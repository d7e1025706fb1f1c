#include "db/agent_lock.h"

#include <spdlog/spdlog.h>

#include <cstdint>

#include "base/error.h"
#include "base/text_codec.h"
#include "db/sql_dialect.h"

namespace dravo::db {
namespace {

// SQLite's main database file, or nullopt for a database in memory (no other process can
// reach it, so there is nothing to share).
std::optional<std::filesystem::path> DatabaseFileOf(Connection& connection, const SqlDialect& sql) {
  RecordSet rows = connection.Query(sql.DatabaseFile());
  if (rows.Eof() || rows.Field(0).IsNull() || rows.Field(0).ToText().empty()) return std::nullopt;
  return PathFromUtf8(rows.Field(0).ToText());
}

// Who holds the server's lock besides this session, as the server tells ("" when it cannot).
std::string ServerHolder(Connection& connection, const SqlDialect& sql, const Value& key) {
  try {
    RecordSet rows = connection.Query(sql.AgentLockHolders(), {key});
    if (!rows.Eof() && !rows.Field(0).IsNull()) return rows.Field(0).ToText();
  } catch (const Error&) {
    // A login without the right to see other sessions: the lock alone must do.
  }
  return {};
}

// Ends this agent's own earlier sessions that still hold the lock (a dropped link the server
// has not noticed yet), where the server lets this login. Returns how many it ended.
std::int64_t EndOwnSessions(Connection& connection, const SqlDialect& sql, const Value& key,
                            const std::string& me) {
  if (sql.EndOwnAgentSessions().empty()) return 0;
  try {
    RecordSet ended = connection.Query(sql.EndOwnAgentSessions(), {key, Value::Text(me)});
    return ended.Eof() ? 0 : ended.Field(0).ToInteger();
  } catch (const Error& e) {
    spdlog::warn(
        "this agent's earlier session may still hold the lock, and this login may not end it "
        "({}); waiting for the server to let it go",
        e.what());
    return 0;
  }
}

}  // namespace

std::filesystem::path AgentLockFile(const std::filesystem::path& database, const std::string& key) {
  std::filesystem::path file = database;
  file += ".dravo-" + key + ".lock";
  return file;
}

std::optional<AgentLockHolder> AgentLock::Take(Connection& connection, const std::string& account,
                                               const std::string& me) {
  if (held_) return std::nullopt;
  const SqlDialect& sql = SqlDialect::For(connection.dialect());
  const Value key = sql.AgentLockKey(account);
  if (sql.TakeAgentLock().empty()) {
    const std::optional<std::filesystem::path> database = DatabaseFileOf(connection, sql);
    if (database) {
      const std::filesystem::path file = AgentLockFile(*database, key.ToText());
      if (!file_ || file_path_ != file) {
        file_.reset();
        file_ = platform::TryLockFile(file, me);
        if (!file_) return AgentLockHolder{true, platform::ProbeFileLock(file).holder};
        file_path_ = file;
      }
    }
    held_ = true;
    return std::nullopt;
  }
  RecordSet taken = connection.Query(sql.TakeAgentLock(), {key});
  if (taken.Eof() || taken.Field(0).ToInteger() != 1) {
    const std::string holder = ServerHolder(connection, sql, key);
    if (const std::int64_t ended = EndOwnSessions(connection, sql, key, me); ended > 0) {
      // Its lock goes when its server process has ended, a moment from now.
      spdlog::warn(
          "this agent's own earlier session ({}) still held the lock after its link was "
          "lost; ended it, taking the lock over",
          holder);
      return AgentLockHolder{true, holder + " (this agent's earlier session, being ended)", true};
    }
    return AgentLockHolder{true, holder};
  }
  held_ = true;
  if (!sql.NameSession().empty()) {
    try {
      connection.Query(sql.NameSession(), {Value::Text(me)});
    } catch (const Error&) {
      // Only a courtesy to the others' messages.
    }
  }
  return std::nullopt;
}

bool AgentLock::Confirm(Connection& connection, const std::string& account) {
  if (!held_) return false;
  const SqlDialect& sql = SqlDialect::For(connection.dialect());
  if (sql.AgentLockHeld().empty()) {
    // A database in memory has no file: nothing to share, nothing to lose.
    if (file_ && !file_->StillHeld()) {
      file_.reset();
      held_ = false;
    }
    return held_;
  }
  RecordSet held = connection.Query(sql.AgentLockHeld(), {sql.AgentLockKey(account)});
  held_ = !held.Eof() && held.Field(0).ToInteger() == 1;
  return held_;
}

void AgentLock::Forget() { held_ = false; }

AgentLockHolder ProbeAgentLock(Connection& connection, const std::string& account) {
  const SqlDialect& sql = SqlDialect::For(connection.dialect());
  const Value key = sql.AgentLockKey(account);
  if (sql.AgentLockFree().empty()) {
    const std::optional<std::filesystem::path> database = DatabaseFileOf(connection, sql);
    if (!database) return {};
    const platform::FileLockState state =
        platform::ProbeFileLock(AgentLockFile(*database, key.ToText()));
    return {state.held, state.holder};
  }
  RecordSet free = connection.Query(sql.AgentLockFree(), {key});
  if (!free.Eof() && free.Field(0).ToInteger() == 1) return {};
  return {true, ServerHolder(connection, sql, key)};
}

}  // namespace dravo::db
