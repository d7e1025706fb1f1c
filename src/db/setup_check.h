#pragma once
// What dravo doctor (and the agent at start) asks the accounting database about its own set-up,
// in the SQL of each database. Everything here reads the server's catalogue: nothing is
// created, changed or locked. The tables are the fixed names SP, SR, Master and URLAccount, so
// no outside value reaches the statements.
#include <string>
#include <vector>

#include "db/connection.h"

namespace dravo::db {

// The server's product and version in one line, e.g. "PostgreSQL 15.5 on x86_64-pc-linux-gnu"
// or "SQLite 3.40.1". Throws DbError when the query fails.
std::string ServerProduct(Connection& connection);

// One table the program uses, as the server has it.
struct TableShape {
  std::string table;  // "SP", "SR", "Master" or "URLAccount"
  bool exists = false;
  std::vector<std::string> missing;  // the columns the program reads or writes that it lacks
  // Columns of a type the program cannot use, each "Response_Code (text; needs a number)".
  std::vector<std::string> unusable;
};
// The four tables, in that order. Only the columns whose type the program relies on are
// typed: Response_Code and Voucher_No numbers, DateTimeClient a date and time, IsRealTime,
// Sync_With_IRD and Is_RealTime numbers or yes/no; a type this check does not know passes.
std::vector<TableShape> ReadTableShapes(Connection& connection);

// Whether the login may add and remove the lock triggers on a table. PostgreSQL: the TRIGGER
// right, ownership of the table (only the owner may drop a trigger) and the right to run the
// function dravo_reject_write; SQL Server: ALTER on the table; SQLite: the database file (and
// its folder, for the journal) may be written.
struct LockRight {
  std::string table;  // "SP", "SR" or "Master"
  bool allowed = false;
  std::string why_not;  // what is missing and what to do; empty when allowed
};
std::vector<LockRight> ReadLockRights(Connection& connection);

// A recommended index of the schema files that the database lacks: no index on the table
// begins with these columns (whatever its name).
struct MissingIndex {
  std::string table;          // "SP" or "SR"
  std::string columns;        // "Response_Code, UserName, Password, Voucher_No"
  std::string statement;      // the CREATE INDEX to run, as the schema file has it
  std::string schema_file;    // "schema/postgresql.sql", "schema/sqlite.sql" or
                              // "schema/sqlserver-indexes.sql"
  bool pending_rows = false;  // the index of the 100 ms search for pending rows
};
// The missing ones; empty when all exist. Throws DbError when the catalogue cannot be read.
std::vector<MissingIndex> MissingRecommendedIndexes(Connection& connection);

}  // namespace dravo::db
