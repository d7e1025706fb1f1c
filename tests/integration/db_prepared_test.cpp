// Statements kept prepared by the ODBC connection, on real PostgreSQL (psqlODBC's server-side
// prepare) and SQLite: the same results as a direct execution while other clients write and
// the lock triggers come and go, one statement per text on the server, and a new preparation
// after the connection is lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_error.h"
#include "db/odbc_connection.h"
#include "db/quillet_dao.h"
#include "db/sql_dialect.h"
#include "support/services/test_databases.h"

namespace dravo::testing {
namespace {

const std::vector<Value> kAccount{Value::Text(kStagedUser), Value::Text(kStagedPassword)};

db::OdbcConnection& Odbc(db::Connection& connection) {
  return dynamic_cast<db::OdbcConnection&>(connection);
}

// A record set as text: names, then each row's values with their kinds.
std::string Dump(RecordSet rows) {
  std::string text;
  for (int c = 0; c < rows.FieldCount(); ++c) text += rows.FieldName(c) + "|";
  for (; !rows.Eof(); rows.MoveNext()) {
    text += "\n";
    for (int c = 0; c < rows.FieldCount(); ++c) {
      const Value& value = rows.Field(c);
      text += std::to_string(static_cast<int>(value.kind())) + ":" +
              (value.IsNull() ? "NULL" : value.ToText()) + "|";
    }
  }
  return text;
}

class DbPrepared : public AccountingDatabaseTest {
 protected:
  const db::SqlDialect& sql() { return db::SqlDialect::For(database().dialect()); }
  // What a new connection reads with `sql` (its first execution of the text runs directly).
  std::string Direct(const std::string& text, const std::vector<Value>& params) {
    return Dump(database().Connect()->Query(text, params));
  }
};

// The cycle's statements, run again and again on one connection while the accounting system
// stages and the agent's own write-backs lock and unlock the tables: every result equals a
// direct execution's, and each repeated text is prepared once.
TEST_P(DbPrepared, RepeatedStatementsGiveTheSameResultsAsDirectOnes) {
  auto connection = database().Connect();
  db::QuilletDao dao;
  const std::vector<std::string> reads = {sql().BillSelection(), sql().ReturnSelection()};
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    StagedBill bill;
    bill.Invoice_Number = "INV-" + std::to_string(round);
    bill.Voucher_No = 10 - round;  // each new bill becomes the top one
    bill.buyer_name = round % 2 ? std::optional<std::string>("नेपाल ट्रेडर्स") : std::nullopt;
    database().InsertBill(bill);  // another client writes between the kept reads
    StagedReturn staged_return;
    staged_return.Ref_Invoice_Number = "INV-" + std::to_string(round);
    staged_return.Voucher_No = 100 + round;
    database().InsertReturn(staged_return);
    for (const std::string& text : reads)
      EXPECT_EQ(Dump(connection->Query(text, kAccount)), Direct(text, kAccount)) << text;
    const std::vector<Value> number{Value::Text("INV-" + std::to_string(round))};
    // The rows as the uploads name them: number, voucher, account.
    const auto row = [&](std::int64_t voucher) {
      std::vector<Value> params = number;
      params.push_back(Value::Integer(voucher));
      params.insert(params.end(), kAccount.begin(), kAccount.end());
      return params;
    };
    EXPECT_EQ(Dump(connection->Query(sql().BillQuery(), row(10 - round))),
              Direct(sql().BillQuery(), row(10 - round)));
    EXPECT_EQ(Dump(connection->Query(sql().ReturnQuery(), row(100 + round))),
              Direct(sql().ReturnQuery(), row(100 + round)));
    EXPECT_EQ(Dump(connection->Query(sql().BillQuery(), row(100 + round))),
              Direct(sql().BillQuery(), row(100 + round)));

    // A write-back as the uploads make it: unlock, the kept update, relock, in a transaction.
    dao.ConDatabase = std::move(connection);
    {
      db::Transaction transaction(dao.connection());
      dao.UnlockTable("SP");
      dao.connection().Execute(sql().UpdateBillCode("104"), row(10 - round));
      dao.LockTable("SP");
      transaction.Commit();
    }
    connection = std::move(dao.ConDatabase);
    EXPECT_EQ(database()
                  .admin()
                  .Query("SELECT Response_Code FROM SP WHERE Invoice_Number=?", number)
                  .Field(0)
                  .ToInteger(),
              104);
    // The accounting system stages past the lock only without it.
    dao.ConDatabase = std::move(connection);
    dao.UnlockTable("SP");
    connection = std::move(dao.ConDatabase);
  }
  // The two selections, the two re-reads, the update, and the lock check.
  EXPECT_EQ(Odbc(*connection).PreparedStatementCount(), 6u);
}

// A table read with "*" that gains a column is read with it, on a kept statement as on a
// direct one. PostgreSQL refuses the kept statement, sqliteodbc reports a broken result set
// (after one more execution with the old columns, as a direct statement on an open connection
// also gives); either way the query runs again directly and is prepared anew later.
TEST_P(DbPrepared, ASelectionOfEveryColumnFollowsAChangedTable) {
  database().InsertReturn({});
  auto connection = database().Connect();
  for (int i = 0; i < 2; ++i) connection->Query(sql().ReturnSelection(), kAccount);
  EXPECT_EQ(Odbc(*connection).PreparedStatementCount(), 1u);
  database().admin().Execute("ALTER TABLE SR ADD extra_note VARCHAR(20)");
  database().admin().Execute("UPDATE SR SET extra_note='added'");
  const int stale = database().dialect() == db::Dialect::Sqlite ? 1 : 0;
  for (int i = 0; i < 4; ++i) {
    RecordSet rows = connection->Query(sql().ReturnSelection(), kAccount);
    ASSERT_EQ(rows.RecordCount(), 1);
    if (i < stale) continue;
    EXPECT_EQ(rows.Field("extra_note").ToText(), "added");
    EXPECT_EQ(Dump(rows), Direct(sql().ReturnSelection(), kAccount));
  }
  EXPECT_EQ(Odbc(*connection).PreparedStatementCount(), 1u);
}

// Another program rebuilds a table with the same columns in another order: a kept "SELECT *"
// (which SQLite prepares again by itself, now in the new order) reads every value under its
// own name, as a direct execution does.
TEST_P(DbPrepared, AKeptSelectionFollowsATableRebuiltInAnotherColumnOrder) {
  if (database().dialect() != db::Dialect::Sqlite)
    GTEST_SKIP() << "a table rebuilt by another program keeps its kept statements on SQLite";
  StagedReturn staged;
  staged.Ref_Invoice_Number = "REF-7";
  staged.credit_note_number = "CN-7";
  staged.Voucher_No = 7;
  database().InsertReturn(staged);
  auto connection = database().Connect();
  for (int i = 0; i < 2; ++i) connection->Query(sql().ReturnSelection(), kAccount);
  EXPECT_EQ(Odbc(*connection).PreparedStatementCount(), 1u);

  const RecordSet before = database().admin().Query("SELECT * FROM SR");
  std::string reversed;
  for (int i = before.FieldCount() - 1; i >= 0; --i)
    reversed += before.FieldName(i) + (i > 0 ? "," : "");
  database().admin().Execute("CREATE TABLE SR_rebuilt AS SELECT " + reversed + " FROM SR");
  database().admin().Execute("DROP TABLE SR");
  database().admin().Execute("ALTER TABLE SR_rebuilt RENAME TO SR");

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    RecordSet rows = connection->Query(sql().ReturnSelection(), kAccount);
    ASSERT_EQ(rows.RecordCount(), 1);
    EXPECT_EQ(rows.FieldName(0), before.FieldName(before.FieldCount() - 1));
    EXPECT_EQ(rows.Field("Ref_Invoice_Number").ToText(), "REF-7");
    EXPECT_EQ(rows.Field("credit_note_number").ToText(), "CN-7");
    EXPECT_EQ(rows.Field("Voucher_No").ToInteger(), 7);
    EXPECT_EQ(Dump(rows), Direct(sql().ReturnSelection(), kAccount));
  }
}

// A text run once stays unprepared; a statement that fails is not kept.
TEST_P(DbPrepared, OnlyRepeatedTextsAreKeptAndAFailureDropsOne) {
  auto connection = database().Connect();
  connection->Execute(sql().UpdateMaster(1, 0, 7));
  connection->Execute(sql().UpdateMaster(1, 0, 8));
  const std::string account = "SELECT UName FROM URLAccount";
  connection->Query(account);
  EXPECT_EQ(Odbc(*connection).PreparedStatementCount(), 0u);
  connection->Query(account);
  EXPECT_EQ(Odbc(*connection).PreparedStatementCount(), 1u);
  database().admin().Execute("DROP TABLE URLAccount");
  EXPECT_THROW(connection->Query(account), db::DbError);
  EXPECT_EQ(Odbc(*connection).PreparedStatementCount(), 0u);
  database().admin().Execute("CREATE TABLE URLAccount (UName VARCHAR(50), Password VARCHAR(50))");
  database().InsertUrlAccount("u", "p");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(connection->Query(account).Field("UName").ToText(), "u");
}

DRAVO_INSTANTIATE_FOR_DATABASES(DbPrepared);

// What the PostgreSQL server holds for the session: one named statement per kept text,
// executed again without a new parse; after the server ends the session, the statement is
// prepared again on the new one.
TEST(DbPreparedPostgreSql, OneServerStatementPerTextAndAgainAfterAReconnect) {
  std::string reason = TestDatabase::UnavailableReason(TestTarget::PostgreSql);
  if (!reason.empty()) GTEST_SKIP() << reason;
  auto database = TestDatabase::Create(db::Dialect::PostgreSql);
  database->InsertBill({});
  const db::SqlDialect& sql = db::SqlDialect::For(db::Dialect::PostgreSql);
  auto connection = database->Connect();
  const std::string kept_on_server =
      "SELECT count(*) AS statements, coalesce(sum(generic_plans + custom_plans), 0) AS plans "
      "FROM pg_prepared_statements WHERE position('FROM SP WHERE ' || 'Response_Code=0' in "
      "statement) > 0";  // the pieces apart, so that this text does not match itself
  auto expect_kept = [&](int executions) {
    RecordSet rows = connection->Query(kept_on_server);
    EXPECT_EQ(rows.Field("statements").ToInteger(), 1);
    // Every execution of the kept statement, and no other, used its plan.
    EXPECT_EQ(rows.Field("plans").ToInteger(), executions);
  };
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(connection->Query(sql.BillSelection(), kAccount).RecordCount(), 1);
  expect_kept(4);  // the first execution ran directly

  database->KillOtherSessions();
  EXPECT_THROW(connection->Query(sql.BillSelection(), kAccount), db::DbError);
  EXPECT_FALSE(connection->IsOpen());
  connection->Open(database->connection_string());
  EXPECT_EQ(Odbc(*connection).PreparedStatementCount(), 0u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(connection->Query(sql.BillSelection(), kAccount).RecordCount(), 1);
  expect_kept(2);
}

}  // namespace
}  // namespace dravo::testing
