#pragma once
// A scripted accounting database for logic tests. Every connection its factory makes shares
// it, as connections to one server do. It answers queries from a script, keeps the write-lock
// triggers as a set (created and dropped by the dialect's own statements), records what ran,
// and undoes the locks and writes of a transaction that rolls back.
//
//   FakeDatabase db;                                   // SQL Server statements by default
//   db.Answer(db.sql().SelectUrlAccount(), rows);      // what a query returns
//   dao.ConDatabase = db.Create();  dao.ConDatabase->Open("...");
//   ... EXPECT_THAT(db.trace, ElementsAre("begin", "unlock SP", ...));
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/record_set.h"
#include "db/connection.h"
#include "db/sql_dialect.h"

namespace dravo::testing {

class FakeDatabase : public db::ConnectionFactory {
 public:
  explicit FakeDatabase(db::Dialect dialect = db::Dialect::SqlServer) : dialect_(dialect) {}

  // ---- what it answers ----
  // The rows a query returns, by its exact text; with `params`, only for those parameters
  // (an answer for exact parameters wins). A query without an answer returns no rows.
  void Answer(const std::string& sql, RecordSet rows);
  void Answer(const std::string& sql, const std::vector<Value>& params, RecordSet rows);
  // A statement (query or not) that fails with `message`, e.g. a missing table.
  void Fail(const std::string& sql, const std::string& message);
  void ClearAnswers();
  // Open() fails while this is set, as a server that does not answer.
  bool refuse_open = false;
  // Cuts every connection open now, as a network failure or a server restart would: its next
  // call fails as a lost link (SQLSTATE 08S01) and it stays closed.
  void CutConnections() { ++generation_; }
  // The tables whose lock trigger exists. Creating an existing trigger or dropping a missing
  // one fails, as on a real server.
  std::set<std::string> locked;
  // The agent lock (SQL Server's application lock): held by another agent, named so, while set.
  std::optional<std::string> other_agent;
  // Whether a document's rows still wait, as the write-back of a journaled answer asks: yes,
  // unless a test answers PendingRows itself.

  // ---- what it saw ----
  std::vector<std::string> opened_with;  // connection strings, in order
  int connections_created = 0;
  std::vector<std::string> statements;     // every statement text, in order
  std::vector<std::vector<Value>> params;  // the parameters of each
  // "begin", "commit", "rollback", "lock SP", "unlock SP", and "<sql> [p1, p2]" for every
  // other statement and for every query that has an answer. Lock existence queries are not
  // in it.
  std::vector<std::string> trace;
  // The statements other than the locks' that are in effect: a rolled-back transaction's
  // are gone.
  std::vector<std::string> updates;

  std::unique_ptr<db::Connection> Create() override;
  const db::SqlDialect& sql() const { return db::SqlDialect::For(dialect_); }
  db::Dialect dialect() const { return dialect_; }

  // How a statement and its parameters appear in `trace` and `updates`.
  static std::string Line(std::string_view sql, const std::vector<Value>& params);

 private:
  friend class FakeConnection;
  void Execute(std::string_view sql, const std::vector<Value>& params);
  RecordSet Query(std::string_view sql, const std::vector<Value>& params);
  void Begin();
  void Commit();
  void Rollback();
  void Record(std::string_view sql, const std::vector<Value>& params);
  bool ChangesLock(std::string_view statement);

  db::Dialect dialect_;
  int generation_ = 0;  // connections opened before the last cut are gone
  std::map<std::string, RecordSet> answers_;
  std::map<std::pair<std::string, std::string>, RecordSet> exact_answers_;
  std::map<std::string, std::string> failures_;
  bool in_transaction_ = false;
  std::set<std::string> saved_locked_;
  std::vector<std::string> saved_updates_;
};

}  // namespace dravo::testing
