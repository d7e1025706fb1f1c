#pragma once
// Throw-away accounting databases for tests: a fresh database with the staging schema
// (schema/postgresql.sql or schema/sqlite.sql) per test, reached through the real ODBC drivers
// (psqlODBC "PostgreSQL Unicode", sqliteodbc "SQLite3").
//
// PostgreSQL needs a cluster named by DRAVO_PG_HOST, DRAVO_PG_PORT, DRAVO_PG_USER and
// DRAVO_PG_PASSWORD (scripts/services.sh); without them the PostgreSQL cases skip. SQLite
// always runs, on a file in a temporary folder.
//
// Typical use, the same case on both databases:
//
//   class LockTest : public dravo::testing::AccountingDatabaseTest {};
//   TEST_P(LockTest, Something) {
//     database().InsertBill({});                    // a pending bill with the defaults
//     auto connection = database().Connect();       // an open db::Connection
//     ...
//   }
//   DRAVO_INSTANTIATE_FOR_DATABASES(LockTest);
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/record_set.h"
#include "base/value.h"
#include "db/connection.h"
#include "jet/jet_writer.h"

namespace dravo::testing {

// The IRD account that staged rows belong to unless a test says otherwise, and its PAN.
inline constexpr const char* kStagedUser = "dravo-user";
inline constexpr const char* kStagedPassword = "dravo-pass";
inline constexpr const char* kStagedPan = "123456789";

// The computer's local date and time `from_now` from now, as the accounting system stages a
// client time.
DateTime LocalTimeIn(std::chrono::seconds from_now);

// That account as the sandbox takes it ("user:password:pan").
inline std::string StagedSandboxAccount() {
  return std::string(kStagedUser) + ":" + kStagedPassword + ":" + kStagedPan;
}

// The columns SP and SR share. Defaults describe a pending bill of the default IRD account
// (kStagedUser / kStagedPassword), voucher 1, made 2023-05-01 10:20:30. std::nullopt writes
// SQL NULL.
struct StagedRowCommon {
  std::string UserName = kStagedUser;
  std::string Password = kStagedPassword;
  std::optional<std::string> seller_pan = kStagedPan;
  std::optional<std::string> Buyer_pan = "987654321";
  std::optional<std::string> fiscal_year = "2079/080";
  std::optional<std::string> buyer_name = "Sagarmatha Traders";
  // Amounts as exact decimal text.
  std::string total_sales = "1130.50";
  std::string taxable_sales_vat = "1000.44";
  std::string vat = "130.06";
  std::string excisable_amount = "0.00";
  std::string excise = "0.00";
  std::string taxable_sales_hst = "0.00";
  std::string hst = "0.00";
  std::string amount_for_esf = "0.00";
  std::string esf = "0.00";
  std::string export_sales = "0.00";
  std::string tax_exempted_sales = "0.00";
  std::optional<bool> IsRealTime = false;
  std::optional<DateTime> DateTimeClient = DateTime{2023, 5, 1, 10, 20, 30, 0};
  std::optional<std::int64_t> send = 0;
  std::optional<std::int64_t> Voucher_No = 1;
  // Decimal text; "0" is pending. SR also holds fractions such as "200.5".
  std::optional<std::string> Response_Code = "0";
};

// One row of SP.
struct StagedBill : StagedRowCommon {
  std::optional<std::string> Invoice_Number = "INV-1";
  std::optional<std::string> invoice_date = "2079/05/20";
};

// One row of SR.
struct StagedReturn : StagedRowCommon {
  std::optional<std::string> Ref_Invoice_Number = "INV-1";
  std::optional<std::string> credit_note_number = "CN-1";
  std::optional<std::string> credit_note_date = "2079/05/21";
  std::optional<std::string> reason_for_return = "Damaged goods";
};

// The values a Settings row (and so SetDatabase) needs to reach the database.
struct SettingsValues {
  std::string driver;    // "PostgreSQL Unicode" or "SQLite3"
  std::string server;    // PostgreSQL "host,port"; SQLite the database file
  std::string user;      // empty for SQLite
  std::string password;  // empty for SQLite
  std::string database;  // PostgreSQL the database name; SQLite the database file again
};

// The table Settings of a settings store with one row that points at a test database (the
// password in the stored-text code), as the agent reads it from Settings.kbx.
RecordSet SettingsTableFor(const SettingsValues& values, bool in_use = true);

// Writes a Settings.kbx at `file` whose one row points at that database, with the built
// dravo-settings, as an operator would (the password on standard input); throws dravo::Error
// when it fails.
void CreateSettingsFile(const std::filesystem::path& file, const SettingsValues& values);

// Table Settings for the Jet writer, its columns as dravo-settings writes them (ServerName,
// UserName, Password, Dbase, Using, Driver) and each row's values in that order.
jet::JetTable SettingsJetTable(std::vector<std::vector<Value>> rows);

// What a case runs on.
enum class TestTarget {
  PostgreSql,       // PostgreSQL, connected as the superuser that made the database
  PostgreSqlOwner,  // PostgreSQL, connected as an ordinary login that owns the staging tables
                    // but may not create objects in the schema (PostgreSQL 15's default)
  Sqlite,
};

class TestDatabase {
 public:
  // Why the target cannot be tested here ("" when it can): PostgreSQL without DRAVO_PG_*.
  static std::string UnavailableReason(TestTarget target);
  // A fresh database with the schema loaded (by the superuser for PostgreSQL). connect(),
  // connection_string() and settings() reach it as the target says; admin() is always the
  // superuser's. Throws dravo::Error when it cannot be made.
  static std::unique_ptr<TestDatabase> Create(TestTarget target);
  static std::unique_ptr<TestDatabase> Create(db::Dialect dialect) {
    return Create(dialect == db::Dialect::Sqlite ? TestTarget::Sqlite : TestTarget::PostgreSql);
  }
  // Drops the PostgreSQL database (ending its sessions) or deletes the SQLite file.
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  db::Dialect dialect() const { return dialect_; }
  // Driver={PostgreSQL Unicode};Server=..;Port=..;Database=..;UID=..;PWD={..};BoolsAsChar=0;
  // CommLog=0
  // or Driver={SQLite3};Database=<file>.
  const std::string& connection_string() const { return connection_string_; }
  SettingsValues settings() const { return settings_; }

  // A new, open ODBC connection: another client of the database.
  std::unique_ptr<db::Connection> Connect() const;
  // The helper's own open connection, for setting up and checking rows.
  db::Connection& admin() { return *admin_; }

  // Staging rows through admin(); these fail while the table's lock trigger exists.
  void InsertBill(const StagedBill& row);
  void InsertReturn(const StagedReturn& row);
  void InsertMaster(std::int32_t voucher_no, int sync_with_ird = 0, int is_real_time = 0);
  void InsertUrlAccount(const std::string& uname, const std::string& password);
  // INSERT INTO <table> (columns) VALUES (?, ...) with the values bound.
  void InsertRow(const std::string& table,
                 const std::vector<std::pair<std::string, Value>>& columns);

  // PostgreSQL: terminates every session on this database except admin()'s, as a server
  // restart or network failure would. Throws dravo::Error for SQLite (no server).
  void KillOtherSessions();

  // An accounting-system trigger on Master that makes every update of it fail, as a busy or
  // broken accounting system would (made by the owner), and its removal.
  void BreakMaster();
  void RepairMaster();

 private:
  TestDatabase(db::Dialect dialect, std::string connection_string, SettingsValues settings);
  void LoadSchema();

  db::Dialect dialect_;
  std::string connection_string_;
  SettingsValues settings_;
  std::string pg_database_;           // PostgreSQL: the database to drop
  std::string pg_role_;               // PostgreSQL owner target: the login to drop
  std::filesystem::path sqlite_dir_;  // SQLite: the folder to delete
  std::unique_ptr<db::Connection> admin_;
};

// Names the cases "PostgreSql", "PostgreSqlOwner" and "Sqlite".
std::string TargetName(const ::testing::TestParamInfo<TestTarget>& info);

// A test fixture over the databases: SetUp makes a fresh database or skips the case.
class AccountingDatabaseTest : public ::testing::TestWithParam<TestTarget> {
 protected:
  void SetUp() override;
  TestDatabase& database() { return *database_; }

 private:
  std::unique_ptr<TestDatabase> database_;
};

}  // namespace dravo::testing

#define DRAVO_INSTANTIATE_FOR_DATABASES(fixture)                                       \
  INSTANTIATE_TEST_SUITE_P(Databases, fixture,                                         \
                           ::testing::Values(::dravo::testing::TestTarget::PostgreSql, \
                                             ::dravo::testing::TestTarget::Sqlite),    \
                           ::dravo::testing::TargetName)

// The same, and PostgreSQL as an ordinary table-owning login: for what writes (the lock, the
// uploads, the cycle), which such a login must be able to do.
#define DRAVO_INSTANTIATE_FOR_DATABASES_AND_LOGINS(fixture)                                 \
  INSTANTIATE_TEST_SUITE_P(Databases, fixture,                                              \
                           ::testing::Values(::dravo::testing::TestTarget::PostgreSql,      \
                                             ::dravo::testing::TestTarget::PostgreSqlOwner, \
                                             ::dravo::testing::TestTarget::Sqlite),         \
                           ::dravo::testing::TargetName)
