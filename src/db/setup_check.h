#pragma once
// What dravo doctor (and the agent at start) asks the accounting database about its own set-up,
// in the SQL of each database. Everything here reads the server's catalogue: nothing is
// created, changed or locked. The tables are the fixed names SP, SR, Master and URLAccount, so
// no outside value reaches the statements.
#include <string>
#include <string_view>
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

// The rights the agent's own statements need besides the lock's: SELECT on the four tables
// (an UPDATE's condition reads too) and UPDATE on SP, SR and Master. SQLite has no such rights:
// empty there.
struct TableRight {
  std::string table;                 // "SP", "SR", "Master" or "URLAccount"
  std::vector<std::string> lacking;  // "SELECT", "UPDATE"; empty when the login has them
};
// The four tables, in that order; a table that does not exist lacks nothing here (the table
// checks name it).
std::vector<TableRight> ReadTableRights(Connection& connection);

// A trigger on SP, SR or Master other than the lock's own (TR_SP, TR_SR, TR_Master and
// SQLite's companions). One that writes another of the three tables fires while that one may
// still be locked, so its write, and the write-back that fired it, is rolled back.
struct OtherTrigger {
  std::string table;  // "SP", "SR" or "Master", as the catalogue spells it
  std::string name;
  bool disabled = false;
  bool definition_read = true;      // false: the server did not show its text (encrypted, or no
                                    // VIEW DEFINITION right), so `writes` is unknown
  std::vector<std::string> writes;  // the others of SP, SR, Master its text inserts into,
                                    // updates or deletes from
};
std::vector<OtherTrigger> ReadOtherTriggers(Connection& connection);

// Which of SP, SR and Master a trigger's text writes: the table named after INSERT [INTO],
// UPDATE or DELETE [FROM] (brackets, quotes and a schema allowed), in that order, each once.
std::vector<std::string> TablesWritten(std::string_view definition);

// What only SQL Server tells: the database's collation, the server's version and whether the
// login may see other sessions (VIEW SERVER STATE), which naming the agent lock's holder needs.
struct SqlServerFacts {
  std::string collation;        // "Latin1_General_CI_AS"
  bool case_sensitive = false;  // a _CS or binary collation
  std::string version;          // "10.50.6000.34"
  int major = 0, minor = 0;     // 10 and 50 for 2008 R2
  bool view_server_state = false;
};
SqlServerFacts ReadSqlServerFacts(Connection& connection);
// Whether a collation's name says that it tells upper from lower case.
bool IsCaseSensitiveCollation(std::string_view collation);

// A recommended index of the schema files that the database lacks: no index on the table
// begins with these columns (whatever its name).
struct MissingIndex {
  std::string table;          // "SP" or "SR"
  std::string columns;        // "Response_Code, UserName, Password, Voucher_No"
  std::string statement;      // the CREATE INDEX to run, as the schema file has it
  std::string schema_file;    // "schema/postgresql.sql", "schema/sqlite.sql" or
                              // "schema/sqlserver-indexes.sql"
  bool pending_rows = false;  // the index of the 100 ms search for pending rows
  // SQL Server: when the key would be wider than the server's limit (900 bytes before 2016,
  // 1,700 for a non-clustered index from 2016), why: "1,540 bytes (UserName 510, ...) over
  // the limit of 900 bytes"; the index must not be created as it stands, since rows over the
  // limit could then no longer be inserted. Empty when it fits.
  std::string too_wide;
};
// The missing ones; empty when all exist. Throws DbError when the catalogue cannot be read.
std::vector<MissingIndex> MissingRecommendedIndexes(Connection& connection);

}  // namespace dravo::db
