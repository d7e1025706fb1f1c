/*
 * Each FakeConnection forwards its statements, queries and transaction calls to the one
 * FakeDatabase that created it, so all connections share its script, lock set and history. Every
 * statement is recorded first and may fail by script. Lock-trigger statements then change
 * `locked`, trigger-existence and agent-lock queries are answered from `locked` and `other_agent`,
 * and other queries come from the scripted answers. Begin snapshots `locked` and `updates` for
 * Rollback. A cut raises the generation that each connection compares with the value it saw at
 * Open.
 */
#include "support/doubles/fake_database.h"

#include <algorithm>

#include "base/error.h"
#include "db/db_error.h"

namespace dravo::testing {
namespace {

// The tables whose trigger statements ChangesLock and Query recognise; a statement on any other
// table counts as an ordinary update.
const char* const kLockableTables[] = {"SP", "SR", "Master"};

bool Contains(const std::vector<std::string>& statements, std::string_view sql) {
  return std::find(statements.begin(), statements.end(), sql) != statements.end();
}

// Joins each value's ToText with ", " and writes a Null as NULL. Exact answers are keyed by this
// text, so parameter lists that print alike share one answer.
std::string ParamsText(const std::vector<Value>& params) {
  std::string text;
  for (const Value& p : params) {
    if (!text.empty()) text += ", ";
    text += p.IsNull() ? "NULL" : p.ToText();
  }
  return text;
}

}  // namespace

// Holds only an open flag and the generation seen at Open; everything else goes to the shared
// database, which must outlive it.
class FakeConnection : public db::Connection {
 public:
  explicit FakeConnection(FakeDatabase& database) : database_(database) {}
  void Open(const std::string& connection_string) override {
    // Recorded before the refusal check, so refused attempts also appear in opened_with.
    database_.opened_with.push_back(connection_string);
    if (database_.refuse_open) throw Error("the fake database server is not answering");
    open_ = true;
    generation_ = database_.generation_;
  }
  bool IsOpen() const override { return open_; }
  db::Dialect dialect() const override { return database_.dialect(); }
  void Execute(std::string_view sql, const std::vector<Value>& params) override {
    RequireOpen();
    database_.Execute(sql, params);
  }
  RecordSet Query(std::string_view sql, const std::vector<Value>& params) override {
    RequireOpen();
    return database_.Query(sql, params);
  }
  void BeginTransaction() override {
    RequireOpen();
    database_.Begin();
  }
  // These reach the database without RequireOpen, so a transaction can still be ended on a cut or
  // closed connection.
  void Commit() override { database_.Commit(); }
  void Rollback() override { database_.Rollback(); }

 private:
  void RequireOpen() {
    // A connection opened before the last cut fails once with the lost-link DbError and is then
    // closed. Later calls fail with the plain not-open Error.
    if (open_ && generation_ != database_.generation_) {
      open_ = false;
      throw db::DbError("The connection to the accounting database was lost", "08S01", 10054,
                        "connection reset by peer", "");
    }
    if (!open_) throw Error("the fake connection is not open");
  }
  FakeDatabase& database_;
  bool open_ = false;
  int generation_ = 0;
};

// Replaces any earlier answer for the same text and serves every parameter list that has no exact
// answer.
void FakeDatabase::Answer(const std::string& sql, RecordSet rows) {
  answers_[sql] = std::move(rows);
}

void FakeDatabase::Answer(const std::string& sql, const std::vector<Value>& params,
                          RecordSet rows) {
  exact_answers_[{sql, ParamsText(params)}] = std::move(rows);
}

void FakeDatabase::Fail(const std::string& sql, const std::string& message) {
  failures_[sql] = message;
}

// Only the scripts go; locked, other_agent, the recorded history and the transaction state stay.
void FakeDatabase::ClearAnswers() {
  answers_.clear();
  exact_answers_.clear();
  failures_.clear();
}

std::unique_ptr<db::Connection> FakeDatabase::Create() {
  ++connections_created;
  return std::make_unique<FakeConnection>(*this);
}

std::string FakeDatabase::Line(std::string_view sql, const std::vector<Value>& params) {
  return std::string(sql) + " [" + ParamsText(params) + "]";
}

// Recorded before the failure check, so a failing statement is still in statements and params but
// never reaches trace or updates.
void FakeDatabase::Record(std::string_view sql, const std::vector<Value>& params) {
  statements.emplace_back(sql);
  this->params.push_back(params);
  if (auto failure = failures_.find(std::string(sql)); failure != failures_.end())
    throw Error(failure->second);
}

// Applies a lock statement of the dialect; false when `sql` is none.
bool FakeDatabase::ChangesLock(std::string_view statement) {
  for (const char* table : kLockableTables) {
    const bool drop = Contains(sql().DropTrigger(table), statement);
    const bool create = Contains(sql().CreateTrigger(table), statement);
    if (!drop && !create) continue;
    const std::string line = (drop ? "unlock " : "lock ") + std::string(table);
    // A lock of several statements (a dialect's companions) is one step of the trace.
    const bool first = trace.empty() || trace.back() != line;
    // A drop whose erase removes nothing, or a create whose insert finds the table, throws like a
    // real server before trace changes. A companion statement whose line is already last in trace
    // skips the check.
    if (first && (drop ? locked.erase(table) == 0 : !locked.insert(table).second))
      throw Error("the trigger TR_" + std::string(table) +
                  (drop ? " does not exist" : " already exists"));
    if (first) trace.push_back(line);
    return true;
  }
  return false;
}

void FakeDatabase::Execute(std::string_view sql, const std::vector<Value>& params) {
  Record(sql, params);
  // Lock statements leave only their lock line in trace and never enter updates.
  if (ChangesLock(sql)) return;
  trace.push_back(Line(sql, params));
  updates.push_back(Line(sql, params));
}

// Tried in order: trigger existence from locked, the agent-lock queries from other_agent, an exact
// answer, an answer for any parameters, then defaults.
RecordSet FakeDatabase::Query(std::string_view sql, const std::vector<Value>& params) {
  Record(sql, params);
  for (const char* table : kLockableTables) {
    if (sql == this->sql().TriggerExistsQuery(table)) {
      if (locked.count(table) == 0) return RecordSet({"name"}, {});
      return RecordSet({"name"}, {{Value::Text(std::string("TR_") + table)}});
    }
  }
  const db::SqlDialect& dialect = this->sql();
  // While other_agent is set, taking, freeness and holding report 0 and the holder list names it;
  // otherwise they report 1 and list no holder.
  if (sql == dialect.TakeAgentLock())
    return RecordSet({"Taken"}, {{Value::Integer(other_agent ? 0 : 1)}});
  if (sql == dialect.AgentLockFree())
    return RecordSet({"Free"}, {{Value::Integer(other_agent ? 0 : 1)}});
  if (sql == dialect.AgentLockHeld())
    return RecordSet({"Held"}, {{Value::Integer(other_agent ? 0 : 1)}});
  if (sql == dialect.AgentLockHolders()) {
    if (!other_agent) return RecordSet({"Holder"}, {});
    return RecordSet({"Holder"}, {{Value::Text(*other_agent)}});
  }
  auto exact = exact_answers_.find({std::string(sql), ParamsText(params)});
  auto any = answers_.find(std::string(sql));
  // Unanswered queries return an empty RecordSet and stay out of trace. Pending-rows queries for
  // SP and SR default to one row of Pending 1 unless a test answers them.
  if (exact == exact_answers_.end() && any == answers_.end()) {
    if (sql == dialect.PendingRows("SP") || sql == dialect.PendingRows("SR"))
      return RecordSet({"Pending"}, {{Value::Integer(1)}});
    return RecordSet();
  }
  trace.push_back(Line(sql, params));
  // The exact answer wins when both exist.
  return exact != exact_answers_.end() ? exact->second : any->second;
}

void FakeDatabase::Begin() {
  // Transactions do not nest. Commit keeps the current values and leaves the snapshot unused.
  if (in_transaction_) throw Error("a transaction is already open");
  in_transaction_ = true;
  trace.push_back("begin");
  saved_locked_ = locked;
  saved_updates_ = updates;
}

void FakeDatabase::Commit() {
  if (!in_transaction_) throw Error("no transaction is open");
  in_transaction_ = false;
  trace.push_back("commit");
}

void FakeDatabase::Rollback() {
  if (!in_transaction_) throw Error("no transaction is open");
  in_transaction_ = false;
  trace.push_back("rollback");
  // Locks and writes made inside the transaction are undone. trace keeps them, followed by the
  // rollback line.
  locked = saved_locked_;
  updates = saved_updates_;
}

}  // namespace dravo::testing
