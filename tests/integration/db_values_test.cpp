// Values and names as the real drivers give them back: PostgreSQL through psqlODBC and SQLite
// through sqliteodbc.
#include <gtest/gtest.h>

#include "db/db_error.h"
#include "db/odbc_connection.h"
#include "support/doubles/connection_wrapper.h"
#include "support/services/test_databases.h"

namespace dravo::testing {
namespace {

// Checks what the connection layer gives back from the real drivers: each DbValues test stages
// rows through the fixture's database, then reads them over a new connection. The tests cover
// value kinds, column-name spelling and case-blind lookup, bound parameters, long text, rejected
// statements, multi-part statements and transactions. The two DbConnection tests need PostgreSQL
// and skip with the fixture's reason when it is unavailable. They check that a refused login keeps
// the password out of the error, and that a lost session fails its connection without breaking new
// ones.
class DbValues : public AccountingDatabaseTest {};

TEST_P(DbValues, StagedRowReadsBackWithItsKinds) {
  StagedBill bill;
  bill.buyer_name = "नेपाल ट्रेडर्स 😀";  // Devanagari and a character outside the BMP
  bill.Buyer_pan = std::nullopt;
  bill.total_sales = "1130.50";
  bill.vat = "1234567890123456.78";  // beyond a double's exact range
  bill.IsRealTime = true;
  bill.DateTimeClient = DateTime{2023, 5, 1, 10, 20, 30, 0};
  // 2147483647 is the largest 32-bit signed integer, so any narrowing or sign mistake on the way
  // back would show here as a wrong or negative number.
  bill.Voucher_No = 2147483647;
  database().InsertBill(bill);

  auto rs = database().Connect()->Query(
      "SELECT buyer_name, Buyer_pan, total_sales, vat, IsRealTime, DateTimeClient, Voucher_No "
      "FROM SP");
  ASSERT_EQ(rs.RecordCount(), 1);
  struct Case {
    const char* field;
    Value expected;
  } cases[] = {
      {"buyer_name", Value::Text("नेपाल ट्रेडर्स 😀")},
      {"Buyer_pan", Value::Null()},
      {"total_sales", Value::Decimal("1130.50")},
      {"vat", Value::Decimal("1234567890123456.78")},
      {"IsRealTime", Value::Boolean(true)},
      {"DateTimeClient", Value::FromDateTime({2023, 5, 1, 10, 20, 30, 0})},
      {"Voucher_No", Value::Integer(2147483647)},
  };
  for (const auto& c : cases) {
    const Value& got = rs.Field(c.field);
    EXPECT_EQ(got.kind(), c.expected.kind()) << c.field;
    EXPECT_EQ(got, c.expected) << c.field << " read " << (got.IsNull() ? "NULL" : got.ToText());
  }
  // The lower-case lookup still finds IsRealTime, and a true boolean reads back as the text
  // "True", not "1" or "true".
  EXPECT_EQ(rs.Field("isrealtime").ToText(), "True");
}

TEST_P(DbValues, NamesKeepTheSelectListsSpellingAndLookupIgnoresCase) {
  // The default staged row is what gives Voucher_No 1 and Invoice_Number "INV-1" below.
  database().InsertBill({});
  auto rs = database().Connect()->Query(
      "SELECT Buyer_pan AS \"Buyer_pan\", Voucher_No AS \"voucher_No\", "
      "Invoice_Number AS \"invoice_number\" FROM SP");
  // The quoted aliases fix the names' case, so FieldName must return them exactly, while
  // Field("VOUCHER_NO") still finds "voucher_No".
  ASSERT_EQ(rs.FieldCount(), 3);
  EXPECT_EQ(rs.FieldName(0), "Buyer_pan");
  EXPECT_EQ(rs.FieldName(1), "voucher_No");
  EXPECT_EQ(rs.FieldName(2), "invoice_number");
  EXPECT_EQ(rs.Field("VOUCHER_NO").ToInteger(), 1);
  EXPECT_EQ(rs.Field("Invoice_Number").ToText(), "INV-1");
}

TEST_P(DbValues, BoundParametersAreValuesNeverSql) {
  // Spliced into SQL, this text would close the literal and drop the table; bound, it must match
  // only the row that holds it.
  const std::string hostile = "'; drop table SP; --";
  StagedBill bill;
  bill.Invoice_Number = hostile;
  bill.UserName = hostile;
  database().InsertBill(bill);
  // A second row that the UPDATE must leave alone, with Response_Code 0.
  database().InsertBill({});

  auto connection = database().Connect();
  auto rs = connection->Query("SELECT Invoice_Number FROM SP WHERE UserName=? AND Invoice_Number=?",
                              {Value::Text(hostile), Value::Text(hostile)});
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(rs.Field(0).ToText(), hostile);
  connection->Execute("UPDATE SP SET Response_Code=7 WHERE Invoice_Number=?",
                      {Value::Text(hostile)});
  // Ordered by code, the untouched row (0) comes first and the updated one (7) second; two rows
  // also show SP still exists.
  auto all = connection->Query("SELECT Response_Code FROM SP ORDER BY Response_Code");
  ASSERT_EQ(all.RecordCount(), 2);
  EXPECT_EQ(all.Field(0).ToInteger(), 0);
  all.MoveNext();
  EXPECT_EQ(all.Field(0).ToInteger(), 7);
}

TEST_P(DbValues, LongTextComesBackWhole) {
  std::string long_text;
  // Each pass adds 8 bytes (a 3-byte letter, a 4-byte emoji and one ASCII byte), so 3000 passes
  // give 24000 bytes.
  for (int i = 0; i < 3000; ++i) long_text += "क😀a";  // several fetch chunks, pairs split
  StagedBill bill;
  bill.buyer_name = long_text;
  database().InsertBill(bill);
  auto rs = database().Connect()->Query("SELECT buyer_name FROM SP");
  EXPECT_EQ(rs.Field(0).ToText(), long_text);
}

TEST_P(DbValues, RejectedStatementRaisesDbErrorWithoutBoundValues) {
  auto connection = database().Connect();
  try {
    connection->Query("SELECT no_such_column FROM SP WHERE UserName=?",
                      {Value::Text("secret-value")});
    FAIL() << "the query should fail";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.statement(), "SELECT no_such_column FROM SP WHERE UserName=?");
    EXPECT_FALSE(e.driver_message().empty());
    EXPECT_EQ(std::string(e.what()).find("secret-value"), std::string::npos);
  }
  // A rejected statement leaves the same connection usable, and SP is still empty in this test.
  EXPECT_TRUE(connection->IsOpen());
  EXPECT_EQ(connection->Query("SELECT COUNT(*) FROM SP").Field(0).ToInteger(), 0);
}

// An error in any part of a statement of several parts fails the statement, and the connection
// goes on. (psqlODBC reports such an error at once; SQL Server drivers report it in a later
// result, which the layer drains for that reason.)
TEST_P(DbValues, AnErrorInAnyPartOfAStatementFailsIt) {
  if (database().dialect() != db::Dialect::PostgreSql)
    GTEST_SKIP() << "sqliteodbc runs one statement per call";
  auto connection = database().Connect();
  // The failing division comes after an UPDATE in the same call, and the call must still throw.
  EXPECT_THROW(connection->Execute("UPDATE Master SET Sync_With_IRD = 1; SELECT 1/0"), db::DbError);
  EXPECT_THROW(connection->Query("SELECT 1; SELECT 1/0"), db::DbError);
  EXPECT_EQ(connection->Query("SELECT 2").Field(0).ToInteger(), 2);  // the connection goes on
}

TEST_P(DbValues, RolledBackTransactionLeavesNoTrace) {
  auto connection = std::make_unique<CountingConnection>(database().Connect());
  {
    // This transaction ends its scope without Commit, so its insert of 5 is undone and only 6
    // remains.
    db::Transaction transaction(*connection);
    connection->Execute("INSERT INTO Master (Voucher_No) VALUES (5)");
  }
  {
    db::Transaction transaction(*connection);
    connection->Execute("INSERT INTO Master (Voucher_No) VALUES (6)");
    transaction.Commit();
  }
  auto rs = database().Connect()->Query("SELECT Voucher_No FROM Master");
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(rs.Field(0).ToInteger(), 6);
  EXPECT_EQ(connection->count(), 2u);
}

TEST_P(DbValues, ClosingInsideATransactionRollsItBack) {
  auto connection = database().Connect();
  connection->BeginTransaction();
  connection->Execute("INSERT INTO Master (Voucher_No) VALUES (5)");
  // Destroying the connection while a transaction is open must discard the insert, as a new
  // connection then counts no rows.
  connection.reset();
  EXPECT_EQ(database().Connect()->Query("SELECT COUNT(*) FROM Master").Field(0).ToInteger(), 0);
}

DRAVO_INSTANTIATE_FOR_DATABASES(DbValues);

TEST(DbConnection, RefusedLoginNamesNeitherConnectionStringNorPassword) {
  std::string reason = TestDatabase::UnavailableReason(TestTarget::PostgreSql);
  if (!reason.empty()) GTEST_SKIP() << reason;
  auto database = TestDatabase::Create(db::Dialect::PostgreSql);
  std::string wrong = "Wrong-Pass-7731";
  std::string cs = database->connection_string();
  // Replaces everything from ";PWD=" up to ";BoolsAsChar" with the wrong password in braces. For
  // example, ";PWD={x};BoolsAsChar=..." becomes ";PWD={Wrong-Pass-7731};BoolsAsChar=...". This
  // needs PWD to come before BoolsAsChar in the string.
  cs.replace(cs.find(";PWD="), cs.find(";BoolsAsChar") - cs.find(";PWD="), ";PWD={" + wrong + "}");
  db::OdbcConnectionFactory factory(5);
  auto connection = factory.Create();
  try {
    connection->Open(cs);
    FAIL() << "the login should be refused";
  } catch (const db::DbError& e) {
    std::string message = e.what();
    // The reason must be given, but neither the wrong password nor the PWD key may appear in it.
    EXPECT_NE(message.find("Could not connect"), std::string::npos) << message;
    EXPECT_EQ(message.find(wrong), std::string::npos) << message;
    EXPECT_EQ(message.find("PWD"), std::string::npos) << message;
  }
  EXPECT_FALSE(connection->IsOpen());
}

TEST(DbConnection, LostConnectionRaisesDbErrorAndANewConnectionWorks) {
  std::string reason = TestDatabase::UnavailableReason(TestTarget::PostgreSql);
  if (!reason.empty()) GTEST_SKIP() << reason;
  auto database = TestDatabase::Create(db::Dialect::PostgreSql);
  auto connection = database->Connect();
  ASSERT_EQ(connection->Query("SELECT 1").Field(0).ToInteger(), 1);
  // After the server ends this session, the next query fails and marks the connection closed. A
  // later query throws again rather than reconnecting, while a new connection works.
  database->KillOtherSessions();
  EXPECT_THROW(connection->Query("SELECT 1"), db::DbError);
  EXPECT_FALSE(connection->IsOpen());
  EXPECT_THROW(connection->Query("SELECT 1"), db::DbError);
  auto fresh = database->Connect();
  EXPECT_EQ(fresh->Query("SELECT 1").Field(0).ToInteger(), 1);
}

}  // namespace
}  // namespace dravo::testing
