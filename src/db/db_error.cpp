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

bool IsConnectionLost(const std::exception& failure) {
  const auto* error = dynamic_cast<const DbError*>(&failure);
  if (error == nullptr) return false;
  const std::string& state = error->sqlstate();
  return state.rfind("08", 0) == 0 || state == "HYT00" || state == "HYT01" || state == "57P01" ||
         state == "57P02" || state == "57P03";
}

}  // namespace dravo::db
