#pragma once
// Every statement the program runs, in the SQL of one database. The SQL Server texts are the
// accounting system's own statements; PostgreSQL and SQLite say the same in their SQL and keep
// the exact spelling and case of every selected name, since those names become JSON keys.
// Outside values (user name, password, invoice and reference numbers) are "?" parameters,
// bound in the order given below. Numbers the program computes are part of the text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace dravo::db {

class SqlDialect {
 public:
  virtual ~SqlDialect() = default;
  static const SqlDialect& For(Dialect dialect);

  // The cycle's selections. Parameters: user name, password.
  virtual std::string BillSelection() const = 0;    // top pending bill, by Voucher_No
  virtual std::string ReturnSelection() const = 0;  // every pending return, by Voucher_No
  // The bill selection taking the first `rows` pending bills instead of one (a walk that skips
  // bills whose answers wait to be written back). Parameters: user name, password.
  virtual std::string BillSelectionTop(int rows) const = 0;
  // A document is its staged row: the re-reads, the write-backs and the pending check name it
  // by its number (Invoice_Number or Ref_Invoice_Number), its Voucher_No, the account and the
  // pending condition (Response_Code 0), never by the number alone, which repeats across
  // fiscal years, credit notes of one bill and accounts. Parameters of each, in this order:
  // the number, the voucher (an integer), the user name, the password.
  //
  // The uploads' re-reads, whose select lists are the message layout; ordered by Voucher_No.
  virtual std::string BillQuery() const = 0;    // top 1
  virtual std::string ReturnQuery() const = 0;  // every row that matches
  // The same re-reads of a row with a given Response_Code instead of a pending one (dravo
  // check of rejected rows); the code is a fifth parameter.
  virtual std::string BillQueryWithCode() const = 0;
  virtual std::string ReturnQueryWithCode() const = 0;
  // Write-backs. `code` is the response code's decimal text.
  virtual std::string UpdateBillCode(std::string_view code) const = 0;
  virtual std::string UpdateBillAccepted(std::string_view code, int real_time) const = 0;
  virtual std::string UpdateReturnCode(std::string_view code) const = 0;
  virtual std::string UpdateReturnAccepted(std::string_view code, int real_time) const = 0;
  // No parameters: the voucher number is the program's own 32-bit integer.
  virtual std::string UpdateMaster(int synchronised, int real_time, std::int32_t voucher) const = 0;
  // How many rows match the document's row and still wait (column Pending): 1 for a row that
  // can be posted, 0 when it no longer waits, more when rows cannot be told apart. `table` is
  // "SP" or "SR".
  virtual std::string PendingRows(std::string_view table) const = 0;
  // The account's pending rows that cannot be told apart (the same number and Voucher_No):
  // Shared_Number, Voucher_No, Copies; by number and voucher. Parameters: the user name, the
  // password.
  virtual std::string AmbiguousRows(std::string_view table) const = 0;
  // The Response_Code of each bill of the account with a number in a fiscal year (the bill a
  // return names). Parameters: the number, the fiscal year, the user name, the password.
  virtual std::string BillStates() const = 0;
  // "Select * from URLAccount".
  virtual std::string SelectUrlAccount() const = 0;
  // The write lock. `table` is one of the fixed names "SP", "SR", "Master".
  virtual std::string TriggerExistsQuery(std::string_view table) const = 0;  // a row when locked
  virtual std::vector<std::string> CreateTrigger(std::string_view table) const = 0;
  virtual std::vector<std::string> DropTrigger(std::string_view table) const = 0;

  // ---- One agent per database and IRD account (AgentLock). ----
  // The lock's key for an account: SQL Server an application lock's resource name, PostgreSQL
  // an advisory lock's 64-bit key, SQLite the text that names the lock file beside the
  // database. Each statement below takes it as its one parameter.
  virtual Value AgentLockKey(std::string_view account) const = 0;
  // Takes the lock for the connection's life unless another session holds it; one row, Taken
  // 1 or 0. Empty for SQLite, which has no server to hold it.
  virtual std::string TakeAgentLock() const = 0;
  // Whether another session holds the lock, without taking it; one row, Free 1 or 0. Empty
  // for SQLite.
  virtual std::string AgentLockFree() const = 0;
  // Who holds it, one row per other session that does, column Holder, as far as the server
  // tells (SQL Server needs VIEW SERVER STATE for it). Empty for SQLite.
  virtual std::string AgentLockHolders() const = 0;
  // Whether this session holds the lock now; one row, Held 1 or 0. Empty for SQLite.
  virtual std::string AgentLockHeld() const = 0;
  // Names this session for the holders query of others. Parameter: the name. Empty where the
  // server cannot be told (SQL Server shows the client's host and process id by itself).
  virtual std::string NameSession() const = 0;
  // Ends the other sessions of this login that hold the lock and that name themselves as this
  // agent (NameSession): this agent's own earlier session, left to the server by a dropped
  // link. One row, Ended, the sessions ended. Empty where the server has no such means.
  // Parameters: the key, the agent's name.
  virtual std::string EndOwnAgentSessions() const = 0;
  // SQLite: the main database's file (column file); empty for the others.
  virtual std::string DatabaseFile() const = 0;
  // PostgreSQL and SQL Server: one row, the server's own name for itself, "/" and the
  // database's name (column Identity). Empty for SQLite, named by its file.
  virtual std::string ServerIdentity() const = 0;

  // ---- Bounded waits. ----
  // Run once after connecting: a statement waits at most `lock_wait_ms` for a lock another
  // session holds (none when 0), and on PostgreSQL the server probes the link with TCP
  // keep-alives so that it lets a vanished agent's session go within about a minute.
  virtual std::vector<std::string> SessionLimits(int lock_wait_ms) const = 0;
  // The other sessions that hold a lock on a table now, one row each, column Holder, as far as
  // the server tells (SQL Server needs VIEW SERVER STATE). Empty for SQLite. Parameter: the
  // table's name.
  virtual std::string TableLockHolders() const = 0;

  // ---- The operator's commands (dravo status, dravo retry). `table` is "SP" or "SR". ----
  // One row per Response_Code among the table's rows of the account, in this column order:
  // Response_Code; the rows; the oldest and the newest DateTimeClient (Null when every row's is
  // Null; a date-time, or its text where the driver has no type for it); the rows whose
  // DateTimeClient falls within the given day; and those of them with IsRealTime set.
  // Parameters: the day's first moment and the next day's, twice; the user name; the password.
  virtual std::string StatusCounts(std::string_view table) const = 0;
  // The account's rows whose Response_Code is one of `codes` codes and that have a number and
  // a Voucher_No, by Voucher_No: the number (Invoice_Number or Ref_Invoice_Number), Voucher_No
  // and Response_Code. Parameters: the user name, the password, each code, with `by_number`
  // the number, and with `by_voucher` the Voucher_No.
  // Every row of the account that carries a number (dravo check --invoice), by Voucher_No:
  // the number, Voucher_No, Response_Code, Fiscal_Year and, for SR, Credit_Note_Number.
  // Parameters: the user name, the password, the number.
  virtual std::string DocumentRows(std::string_view table) const = 0;
  virtual std::string RetryCandidates(std::string_view table, std::size_t codes, bool by_number,
                                      bool by_voucher) const = 0;
  // Sets those rows' Response_Code back to 0 (pending). Parameters as RetryCandidates.
  virtual std::string RetryUpdate(std::string_view table, std::size_t codes, bool by_number,
                                  bool by_voucher) const = 0;
};

}  // namespace dravo::db
