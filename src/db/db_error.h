#pragma once
// The database layer's failure. It carries what the driver said (native error number,
// SQLSTATE and message) and the statement that failed. Bound parameter values and the
// connection string are never part of it, so it can be logged and shown as it is.
#include <exception>
#include <string>

#include "base/error.h"

namespace dravo::db {

class DbError : public Error {
 public:
  // `action` says what failed, e.g. "The database rejected a statement". `statement` is empty
  // for failures outside a statement (connecting, transactions).
  DbError(const std::string& action, std::string sqlstate, long native_error,
          std::string driver_message, std::string statement);

  const std::string& sqlstate() const { return sqlstate_; }
  long native_error() const { return native_error_; }
  const std::string& driver_message() const { return driver_message_; }
  const std::string& statement() const { return statement_; }

 private:
  std::string sqlstate_;
  long native_error_;
  std::string driver_message_;
  std::string statement_;
};

// Whether `error` says the link to the database is gone or a call on it passed its deadline
// (SQLSTATE class 08, PostgreSQL's 57P0x server shutdowns, ODBC's time-outs HYT00/HYT01 and
// PostgreSQL's statement time-out 57014): the connection must be opened again.
bool IsConnectionLost(const std::exception& error);
// Whether `error` says a statement gave up waiting for a lock another session holds
// (PostgreSQL lock_timeout 55P03, SQL Server error 1222, SQLite "database is locked"). The
// connection is fine; the transaction must be rolled back and tried again later.
bool IsLockTimeout(const std::exception& error);
// The same judgements on a driver's SQLSTATE and native error number.
bool IsConnectionLostState(const std::string& sqlstate);
bool IsLockTimeoutState(const std::string& sqlstate, long native_error,
                        const std::string& driver_message);

}  // namespace dravo::db
