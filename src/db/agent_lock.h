#pragma once
// One agent per accounting database and IRD account, whatever folder each keeps its journal
// in: a lock held by the database server for the life of the connection (SQL Server: an
// application lock owned by the session; PostgreSQL: a session advisory lock on a key derived
// from the account), and for SQLite, which has no server, a lock on a file beside the database
// file that holds across processes. A second agent does not get it and must not post; it gets
// it once the holder's connection (or process) ends. Single-threaded, like the rest of the
// program.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "db/connection.h"
#include "platform/file_lock.h"

namespace dravo::db {

// Whether another agent holds the lock, and who as far as the database can tell ("" when it
// cannot: SQL Server without the right to see other sessions).
struct AgentLockHolder {
  bool held = false;
  std::string who;
  // The holder is this agent's own earlier session, being ended: its answers are in this
  // agent's journal, so nothing needs to be waited out once it has gone.
  bool own_session = false;
};

class AgentLock {
 public:
  // Takes the lock for `account` on `connection` unless this object already holds it;
  // `me` names this agent for the others ("dravo 0.1.0 on host pid 42"). Returns nullopt
  // when this agent holds it, otherwise who holds it. Throws dravo::Error when the database
  // (or the lock file) cannot be asked.
  std::optional<AgentLockHolder> Take(Connection& connection, const std::string& account,
                                      const std::string& me);
  // Whether this agent still holds the lock it took, asked on the same session just before a
  // posting (PostgreSQL: the session's own entry in pg_locks; SQL Server: APPLOCK_MODE;
  // SQLite: the lock file this process holds is still the one beside the database). When it
  // does not, the lock counts as not held, to be taken again. Throws dravo::Error when the
  // database cannot be asked.
  bool Confirm(Connection& connection, const std::string& account);
  // The connection it was taken on is gone or about to be replaced: take it again on the
  // next. A SQLite lock file stays locked across the reconnect, so that no other agent slips
  // in meanwhile; the next Take lets it go only for another database's file.
  void Forget();
  bool held() const { return held_; }

 private:
  bool held_ = false;
  std::unique_ptr<platform::FileLock> file_;
  std::filesystem::path file_path_;  // the file file_ locks
};

// Read-only: whether an agent other than the caller's connection holds the lock for
// `account` on that database. Takes nothing that outlasts the call (for dravo doctor).
// Throws dravo::Error when the database cannot be asked.
AgentLockHolder ProbeAgentLock(Connection& connection, const std::string& account);

// SQLite: the lock file beside the database file `database` for the lock key `key`.
std::filesystem::path AgentLockFile(const std::filesystem::path& database, const std::string& key);

}  // namespace dravo::db
