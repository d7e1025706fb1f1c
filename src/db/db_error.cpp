#include "db/db_error.h"

namespace dravo::db {
namespace {

std::string Describe(const std::string& action, const std::string& sqlstate, long native_error,
                     const std::string& driver_message, const std::string& statement) {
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

}  // namespace dravo::db
