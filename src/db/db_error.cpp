/*
 * Builds DbError's message from the driver's details and sorts SQLSTATEs, native errors and
 * messages into two kinds of failure: a lost link and a lock wait that gave up. The forms that
 * take an exception answer false for anything that is not a DbError.
 */
#include "db/db_error.h"

namespace dravo::db {
namespace {

std::string Describe(const std::string& action, const std::string& sqlstate, long native_error,
                     const std::string& driver_message, const std::string& statement) {
  // For example, action "Commit failed", an empty sqlstate, native error 0, message "x" and an
  // empty statement give "Commit failed: x (SQLSTATE none, native error 0)".
  std::string text = action + ": " + (driver_message.empty() ? "no message" : driver_message);
  text += " (SQLSTATE " + (sqlstate.empty() ? std::string("none") : sqlstate) + ", native error " +
          std::to_string(native_error) + ")";
  if (!statement.empty()) text += ". Statement: " + statement;
  return text;
}

}  // namespace

DbError::DbError(const std::string& action, std::string sqlstate, long native_error,
                 std::string driver_message, std::string statement)
    : Error(Describe(action, sqlstate, native_error, driver_message, statement)),
      sqlstate_(std::move(sqlstate)),
      native_error_(native_error),
      driver_message_(std::move(driver_message)),
      statement_(std::move(statement)) {}

bool IsConnectionLostState(const std::string& sqlstate) {
  // Class 08 and 57P0 match as prefixes, so "57P03" counts, while the time-out codes must match
  // exactly, so "HYT02" does not.
  return sqlstate.starts_with("08") || sqlstate.starts_with("57P0") || sqlstate == "HYT00" ||
         sqlstate == "HYT01" || sqlstate == "57014";
}

bool IsLockTimeoutState(const std::string& sqlstate, long native_error,
                        const std::string& driver_message) {
  if (sqlstate == "55P03") return true;   // PostgreSQL lock_not_available
  if (native_error == 1222) return true;  // SQL Server: lock request time out period exceeded
  // sqliteodbc reports SQLITE_BUSY (5) and SQLITE_LOCKED (6) with their texts.
  return driver_message.find("database is locked") != std::string::npos ||
         driver_message.find("database table is locked") != std::string::npos;
}

bool IsConnectionLost(const std::exception& error) {
  // The cast keeps a plain Error, or a std::runtime_error whose text looks like a SQLSTATE, from
  // counting.
  const auto* db = dynamic_cast<const DbError*>(&error);
  return db != nullptr && IsConnectionLostState(db->sqlstate());
}

bool IsLockTimeout(const std::exception& error) {
  const auto* db = dynamic_cast<const DbError*>(&error);
  return db != nullptr &&
         IsLockTimeoutState(db->sqlstate(), db->native_error(), db->driver_message());
}

}  // namespace dravo::db
