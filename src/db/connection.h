#pragma once
// A connection to the accounting database. The real implementation speaks ODBC; tests use
// doubles. Statements take bound parameters ("?" placeholders) for every outside value.
// Not thread-safe: the program uses one connection on one thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/record_set.h"
#include "base/value.h"

namespace dravo::db {

enum class Dialect { SqlServer, PostgreSql, Sqlite };

// The database layer's failure: the driver's native error number, SQLSTATE and message, and
// the statement that failed. Bound parameter values are never part of it.
class DbError;

class Connection {
 public:
  virtual ~Connection() = default;

  // Opens the connection. Throws DbError when the server cannot be reached, refuses the
  // login or the database is missing. The connection string is never part of the message.
  virtual void Open(const std::string& connection_string) = 0;
  virtual bool IsOpen() const = 0;
  // The SQL dialect of the connected DBMS. Precondition: IsOpen().
  virtual Dialect dialect() const = 0;

  // Runs a statement that returns no rows; committed on return unless a transaction is open.
  virtual void Execute(std::string_view sql, const std::vector<Value>& params = {}) = 0;
  // Runs a query and fetches its whole result.
  virtual RecordSet Query(std::string_view sql, const std::vector<Value>& params = {}) = 0;

  virtual void BeginTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
};

// Creates new, unopened connections (ODBC in the program, doubles in tests).
class ConnectionFactory {
 public:
  virtual ~ConnectionFactory() = default;
  virtual std::unique_ptr<Connection> Create() = 0;
};

// Rolls the transaction back when it goes out of scope without Commit().
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Connection& connection_;
  bool done_ = false;
};

}  // namespace dravo::db
