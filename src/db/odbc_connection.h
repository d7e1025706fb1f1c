#pragma once
// The accounting database through ODBC (unixODBC on Linux, the Windows driver manager on
// Windows). One code path serves SQL Server (FreeTDS or the vendor's driver), PostgreSQL
// (psqlODBC) and SQLite (sqliteodbc); the dialect is chosen from the DBMS name the driver
// reports after connecting.
//
// Values come back by the column's SQL type: text as UTF-8 (fetched wide, so Devanagari and
// characters outside the BMP survive), integers as Integer, DECIMAL/NUMERIC as the server's
// exact text (Decimal), floating types as Real, bit/boolean as Boolean, date/time types as
// DateTime, SQL NULL as Null. Names are the select list's spelling.
//
// Driver requirements:
// - psqlODBC reports boolean columns as text unless the connection string carries
//   "BoolsAsChar=0"; the connection strings the program and the tests build add it for the
//   PostgreSQL driver. Columns whose declared type name is bool/boolean/bit are read as
//   Boolean in any case, so an older connection string still gives booleans.
// - sqliteodbc reports a column's type from its declared type name; columns declared
//   BOOLEAN or BIT come back as Boolean. Amount columns in the SQLite staging schema are
//   declared so that their values are stored as exact text (see schema/sqlite.sql).
// - psqlODBC takes a brace-quoted value ({...}, "}}" for "}") only for PWD; sqliteodbc takes
//   none (Database={file} fails). FreeTDS honours the login time-out only with an explicit
//   TDS_Version (e.g. 7.4); without it a server that accepts but never answers hangs Open.
// - Debian's psqlODBC entry sets CommLog=1, which writes a small log file per process to
//   /tmp (disconnect notes, no statements or passwords). "CommLog=0" in the connection
//   string stops it for a process's first connection only; a system-wide fix is CommLog=0
//   in /etc/odbcinst.ini.
//
// Not thread-safe; one connection belongs to one thread. Handles are released on
// destruction; an open transaction is then rolled back by the server.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "db/connection.h"

namespace dravo::db {

// How long a connection waits for the database. 0 leaves a wait to the driver and server.
struct ConnectionLimits {
  // Connecting (SQL_ATTR_LOGIN_TIMEOUT) and, where the driver supports it, waiting for the
  // server on an open connection (SQL_ATTR_CONNECTION_TIMEOUT).
  int login_timeout_seconds = 15;
  // Every statement (SQL_ATTR_QUERY_TIMEOUT). A statement past it fails as a lost connection
  // (SQLSTATE HYT00, or PostgreSQL's 57014) and leaves the connection closed.
  int statement_timeout_seconds = 0;
  // How long a statement waits for a lock another session holds (SqlDialect::SessionLimits,
  // set once after connecting). Giving up is an ordinary failure (IsLockTimeout).
  int lock_wait_ms = 0;
};

class OdbcConnection : public Connection {
 public:
  explicit OdbcConnection(ConnectionLimits limits = {});
  ~OdbcConnection() override;
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // Opens with SQLDriverConnect (no prompt). Opening an open connection first closes it.
  // Throws DbError on failure, and dravo::Error for a DBMS that is none of the three.
  void Open(const std::string& connection_string) override;
  // False before Open, after a failed Open, and once the driver reports the link lost.
  bool IsOpen() const override;
  Dialect dialect() const override;

  // Both throw DbError (with the statement text, never the parameter values). A statement
  // that fails because the link is gone leaves the connection closed (IsOpen() false).
  //
  // On PostgreSQL and SQLite a plain SELECT, UPDATE, INSERT or DELETE whose text comes a second
  // time is prepared then and kept: later calls with that text only bind the new parameters and
  // execute it (psqlODBC keeps it as a named statement on the server, so it is parsed and
  // planned once). Results are the same as a direct execution. Kept statements belong to this
  // connection: they go with Open, a lost link, a driver that drops them at a commit, or
  // destruction, and are prepared again on the new connection. A kept statement that fails is
  // dropped and prepared again later; a query that fails so outside a transaction runs once
  // more directly. SQL Server statements always run directly.
  void Execute(std::string_view sql, const std::vector<Value>& params = {}) override;
  RecordSet Query(std::string_view sql, const std::vector<Value>& params = {}) override;

  // How many statements are kept prepared now.
  std::size_t PreparedStatementCount() const;

  // Autocommit off until Commit or Rollback. Nested transactions are not supported.
  void BeginTransaction() override;
  void Commit() override;
  void Rollback() override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

class OdbcConnectionFactory : public ConnectionFactory {
 public:
  explicit OdbcConnectionFactory(ConnectionLimits limits = {}) : limits_(limits) {}
  // Only the login time-out; no other limit.
  explicit OdbcConnectionFactory(int login_timeout_seconds)
      : limits_{.login_timeout_seconds = login_timeout_seconds} {}
  std::unique_ptr<Connection> Create() override;

 private:
  ConnectionLimits limits_;
};

}  // namespace dravo::db
