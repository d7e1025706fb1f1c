// The table write lock (QuilletDao) on real PostgreSQL and SQLite databases, with a second
// client playing the accounting system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_error.h"
#include "db/odbc_connection.h"
#include "db/quillet_dao.h"
#include "base/error.h"
#include "support/doubles/connection_wrapper.h"
#include "support/services/test_databases.h"

namespace dravo::testing {
namespace {

const char* const kTables[] = {"SP", "SR", "Master"};

class DbLock : public AccountingDatabaseTest {
 protected:
  void SetUp() override {
    AccountingDatabaseTest::SetUp();
    if (IsSkipped()) return;
    database().InsertBill({});
    database().InsertReturn({});
    database().InsertMaster(1);
    auto counting = std::make_unique<CountingConnection>(database().Connect());
    counting_ = counting.get();
    dao_.ConDatabase = std::move(counting);
    other_ = database().Connect();
  }

  // The other client's insert, update and delete on `table`; each returns the error text, or
  // "" when the write went through.
  std::vector<std::string> OtherClientWrites(const std::string& table) {
    std::vector<std::string> outcomes;
    for (const std::string& sql :
         {"INSERT INTO " + table + " (Voucher_No) VALUES (99)",
          "UPDATE " + table + " SET Voucher_No=Voucher_No", "DELETE FROM " + table}) {
      try {
        other_->Execute(sql);
        outcomes.push_back("");
      } catch (const db::DbError& e) {
        outcomes.push_back(e.what());
      }
    }
    return outcomes;
  }

  std::int64_t RowCount(const std::string& table) {
    return other_->Query("SELECT COUNT(*) FROM " + table).Field(0).ToInteger();
  }

  // Runs `statements` on the other client, as another program would.
  void OtherClientRuns(const std::vector<std::string>& statements) {
    for (const auto& sql : statements) other_->Execute(sql);
  }

  db::QuilletDao dao_;
  CountingConnection* counting_ = nullptr;  // dao_.ConDatabase, counting its statements
  std::unique_ptr<db::Connection> other_;
};

TEST_P(DbLock, LockRejectsEveryOtherWriterUntilUnlocked) {
  for (std::string table : kTables) {
    SCOPED_TRACE(table);
    EXPECT_FALSE(dao_.TriggerExists(table));
    dao_.LockTable(table);
    EXPECT_TRUE(dao_.TriggerExists(table));
    for (const auto& outcome : OtherClientWrites(table)) {
      EXPECT_NE(outcome.find("Dravo write lock: table " + table +
                             " is locked; writes are rejected while TR_" + table + " exists"),
                std::string::npos)
          << outcome;
    }
    EXPECT_EQ(RowCount(table), 1);

    dao_.UnlockTable(table);
    EXPECT_FALSE(dao_.TriggerExists(table));
    for (const auto& outcome : OtherClientWrites(table)) EXPECT_EQ(outcome, "");
    EXPECT_EQ(RowCount(table), 0);
  }
}

TEST_P(DbLock, ReachingTheStateItIsAlreadyInRunsOnlyTheExistenceQuery) {
  const auto& sql = dao_.sql();
  auto statements = [&] { return counting_->count(); };
  auto before = statements();
  dao_.UnlockTable("SP");
  EXPECT_EQ(statements() - before, 1u);

  before = statements();
  dao_.LockTable("SP");
  EXPECT_EQ(statements() - before, 1 + sql.CreateTrigger("SP").size());

  before = statements();
  dao_.LockTable("SP");
  EXPECT_EQ(statements() - before, 1u);

  before = statements();
  dao_.UnlockTable("SP");
  EXPECT_EQ(statements() - before, 1 + sql.DropTrigger("SP").size());
}

TEST_P(DbLock, TriggerDroppedByAnotherClientIsSeenOnTheNextCall) {
  dao_.LockTable("SR");
  ASSERT_TRUE(dao_.TriggerExists("SR"));
  OtherClientRuns(dao_.sql().DropTrigger("SR"));
  EXPECT_FALSE(dao_.TriggerExists("SR"));
  dao_.LockTable("SR");
  EXPECT_TRUE(dao_.TriggerExists("SR"));
}

TEST_P(DbLock, TriggerOfThatNameMadeBySomeoneElseCountsAsTheLock) {
  // Someone else's TR_SP that only watches inserts and rejects nothing.
  if (database().dialect() == db::Dialect::PostgreSql) {
    // The database owner's function, and a trigger on it by whoever owns the table.
    database().admin().Execute(
        "CREATE FUNCTION someone_elses() RETURNS trigger LANGUAGE plpgsql AS "
        "'BEGIN RETURN NULL; END'");
    OtherClientRuns(
        {"CREATE TRIGGER TR_SP AFTER INSERT ON SP FOR EACH ROW "
         "EXECUTE FUNCTION someone_elses()"});
  } else {
    OtherClientRuns({"CREATE TRIGGER TR_SP AFTER INSERT ON SP BEGIN SELECT 1; END"});
  }
  EXPECT_TRUE(dao_.TriggerExists("SP"));
  auto before = counting_->count();
  dao_.LockTable("SP");  // left in place, whatever its body
  EXPECT_EQ(counting_->count() - before, 1u);
  EXPECT_EQ(OtherClientWrites("SP"), (std::vector<std::string>{"", "", ""}));

  dao_.UnlockTable("SP");
  EXPECT_FALSE(dao_.TriggerExists("SP"));
}

// The lock is tied to its table: a trigger of the lock's name on another table, or a disabled
// one on the table itself, locks nothing and does not count; LockTable then makes the lock.
TEST_P(DbLock, OnlyAnEnabledTriggerOnThatTableCountsAsTheLock) {
  if (database().dialect() != db::Dialect::PostgreSql)
    GTEST_SKIP() << "SQLite triggers cannot be disabled, and their names are the database's";
  OtherClientRuns(
      {"CREATE TRIGGER TR_SP BEFORE INSERT ON SR FOR EACH STATEMENT EXECUTE "
       "FUNCTION dravo_reject_write('not the lock of SP')"});
  EXPECT_FALSE(dao_.TriggerExists("SP"));
  EXPECT_FALSE(dao_.TriggerExists("SR"));
  dao_.LockTable("SP");
  ASSERT_TRUE(dao_.TriggerExists("SP"));

  OtherClientRuns({"ALTER TABLE SP DISABLE TRIGGER TR_SP"});
  EXPECT_FALSE(dao_.TriggerExists("SP"));
  EXPECT_EQ(OtherClientWrites("SP"), (std::vector<std::string>{"", "", ""}));
  dao_.LockTable("SP");  // the disabled one gives way to the lock
  EXPECT_TRUE(dao_.TriggerExists("SP"));
  for (const auto& outcome : OtherClientWrites("SP"))
    EXPECT_NE(outcome.find("Dravo write lock"), std::string::npos) << outcome;
  dao_.UnlockTable("SP");
  EXPECT_FALSE(dao_.TriggerExists("SP"));
}

TEST_P(DbLock, DropInsideARolledBackTransactionLeavesTheLockInPlace) {
  dao_.LockTable("SP");
  {
    db::Transaction transaction(*dao_.ConDatabase);
    dao_.UnlockTable("SP");
    EXPECT_FALSE(dao_.TriggerExists("SP"));
  }  // rolled back
  EXPECT_TRUE(dao_.TriggerExists("SP"));
  for (const auto& outcome : OtherClientWrites("SP"))
    EXPECT_NE(outcome.find("Dravo write lock"), std::string::npos) << outcome;
}

TEST_P(DbLock, WriteBackBetweenUnlockAndLockCommitsAsOne) {
  dao_.LockTable("SP");
  dao_.LockTable("Master");
  {
    db::Transaction transaction(*dao_.ConDatabase);
    dao_.UnlockTable("SP");
    dao_.UnlockTable("Master");
    // The staged bill's row: its number, voucher and account.
    dao_.ConDatabase->Execute(
        dao_.sql().UpdateBillAccepted("200", 1),
        {Value::Text("INV-1"), Value::Integer(1), Value::Text(testing::kStagedUser),
         Value::Text(testing::kStagedPassword)});
    dao_.ConDatabase->Execute(dao_.sql().UpdateMaster(1, 1, 1));
    dao_.LockTable("SP");
    dao_.LockTable("Master");
    transaction.Commit();
  }
  EXPECT_TRUE(dao_.TriggerExists("SP"));
  EXPECT_TRUE(dao_.TriggerExists("Master"));
  auto bill = other_->Query("SELECT Response_Code, IsRealTime FROM SP");
  EXPECT_EQ(bill.Field(0).ToInteger(), 200);
  EXPECT_EQ(bill.Field(1), Value::Boolean(true));
  auto master = other_->Query("SELECT Sync_With_IRD, Is_RealTime FROM Master");
  EXPECT_EQ(master.Field(0).ToInteger(), 1);
  EXPECT_EQ(master.Field(1).ToInteger(), 1);
}

// PostgreSQL: the lock's function comes from the schema file, run once by the database owner;
// without it, the lock says what to do.
TEST_P(DbLock, AMissingLockFunctionIsAnErrorThatSaysWhatToRun) {
  if (database().dialect() != db::Dialect::PostgreSql) GTEST_SKIP() << "PostgreSQL only";
  database().admin().Execute("DROP FUNCTION dravo_reject_write()");
  EXPECT_THAT([&] { dao_.LockTable("SP"); },
              ::testing::ThrowsMessage<Error>(::testing::HasSubstr("schema/postgresql.sql")));
  EXPECT_FALSE(dao_.TriggerExists("SP"));
}

DRAVO_INSTANTIATE_FOR_DATABASES_AND_LOGINS(DbLock);

TEST(QuilletDao, WithoutAnOpenConnectionSaysSo) {
  db::QuilletDao dao;
  for (int round = 0; round < 2; ++round) {
    try {
      dao.TriggerExists("SP");
      FAIL() << "TriggerExists should need a connection";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "not connected to the accounting database");
    }
    dao.ConDatabase = std::make_unique<db::OdbcConnection>();  // never opened
  }
}

}  // namespace
}  // namespace dravo::testing
