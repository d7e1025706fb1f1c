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

// Whether `failure` means that the link to the database is gone, so that only a new connection
// can go on: the connection-exception class of SQLSTATEs (08...), a call past its deadline
// (HYT00, HYT01), or PostgreSQL ending the session (57P01 to 57P03). Any other failure (a
// statement refused, a trigger of the accounting program, a lock wait that ran out, anything
// that is no DbError) leaves the connection, and what the session holds, usable.
bool IsConnectionLost(const std::exception& failure);

}  // namespace dravo::db
