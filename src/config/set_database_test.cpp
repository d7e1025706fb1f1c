/*
 * Tests SetDatabase, LoadURL and ConnectionSettingsOf against a fake Jet reader that serves the
 * Settings table and a fake database server that answers the URLAccount query, records the
 * connection strings it is opened with and can refuse to open. Every SetDatabaseTest starts with a
 * valid IRD account answer, and StartConnected runs one complete call first, so later checks can
 * see what a second call keeps or replaces. The cases pin down the partial state a failure leaves:
 * columns read before an error are new and later ones old. BlnDatabaseSet changes only when a call
 * succeeds or finds no active row.
 */
#include "config/set_database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "base/error.h"
#include "config/stored_text.h"
#include "db/connection_string.h"
#include "support/doubles/environment.h"
#include "support/doubles/fake_database.h"
#include "support/doubles/platform_doubles.h"

namespace dravo::config {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// The Settings columns in the order Row fills them; ID comes first and is not read by
// ReadActiveRow.
const std::vector<std::string> kColumns = {"ID",       "ServerName", "UserName",
                                           "Password", "Dbase",      "Using"};

// One row with ID 1 built from raw Values, so a test can put a Null or an integer flag in any
// column.
std::vector<Value> Row(Value server, Value user, Value password, Value dbase, Value in_use) {
  return {Value::Integer(1), server, user, password, dbase, in_use};
}

// The text-only form: stored_password must already be in the stored-text code, because
// ReadActiveRow decodes it with GetDecData; an empty string decodes to an empty one.
std::vector<Value> Row(const char* server, const char* user, const std::string& stored_password,
                       const char* dbase, bool in_use) {
  return Row(Value::Text(server), Value::Text(user), Value::Text(stored_password),
             Value::Text(dbase), Value::Boolean(in_use));
}

// The connection string for a row without a Driver: the system's SQL Server driver (FreeTDS on
// Linux, a Microsoft driver on Windows), in the form connection_string_test.cpp checks.
std::string WithDefaultDriver(const char* server, const char* user, const char* password,
                              const char* database) {
  // "/opt/dravo" is the parent folder of the store path that Run passes, which SetDatabase hands
  // on as the settings folder.
  return db::AccountingConnectionString(
      {db::DefaultSqlServerDriver(), server, user, password, database, "/opt/dravo"});
}

RecordSet Account(const char* user, Value password) {
  return RecordSet({"ID", "UName", "Password"}, {{Value::Integer(1), Value::Text(user), password}});
}

class SetDatabaseTest : public ::testing::Test {
 protected:
  // Every test starts with a one-row URLAccount answer, so SetDatabase's LoadURL step succeeds
  // unless the test replaces it.
  void SetUp() override { UrlAccount(Account("ird-user", Value::Text("ird-pass"))); }

  // What "Select * from URLAccount" returns; nullopt: the table is missing.
  void UrlAccount(const std::optional<RecordSet>& rows) {
    // Earlier answers are dropped first, so a test can swap the URLAccount reply between runs.
    server.ClearAnswers();
    if (rows)
      server.Answer(server.sql().SelectUrlAccount(), *rows);
    else
      server.Fail(server.sql().SelectUrlAccount(), "no such table: URLAccount");
  }
  void Run() {
    // A new SettingsStore on each run; the fake reader keeps the file, password and table it was
    // asked for, which the first test checks.
    SetDatabase(state, dao, config::SettingsStore(jet, "/opt/dravo/Settings.kbx", "store-pw"),
                server);
  }
  // A state as a complete earlier call leaves it, with an open connection.
  void StartConnected() {
    // An active row with an empty stored password; these old values are what later tests expect to
    // survive a failing or idle call.
    jet.table = RecordSet(kColumns, {Row("old-host", "old-user", "", "OLDDB", true)});
    Run();
    ASSERT_TRUE(state.BlnDatabaseSet);
  }

  testing::FakeDatabase server;
  testing::FakeJetReader jet;
  SettingsState state;
  db::QuilletDao dao;
};

// The first row is not in use and the third is in use too, so only the first active row may be
// taken; its password goes in encoded and must come back decoded.
TEST_F(SetDatabaseTest, ActiveRowOpensTheConnectionAndLoadsTheAccount) {
  jet.table =
      RecordSet(kColumns, {Row("idle-host", "x", "", "X", false),
                           Row("db1\\SQLEXPRESS", "sa", GetEncData("Secret 7"), "ACC", true),
                           Row("later-host", "y", "", "Y", true)});
  Run();
  EXPECT_EQ(jet.last_file, "/opt/dravo/Settings.kbx");
  EXPECT_EQ(jet.last_password, "store-pw");
  EXPECT_EQ(jet.last_table, "Settings");
  EXPECT_EQ(state.StrServerName, "db1\\SQLEXPRESS");
  EXPECT_EQ(state.StrUserName, "sa");
  EXPECT_EQ(state.StrPassword, "Secret 7");
  EXPECT_EQ(state.StrDbase, "ACC");
  EXPECT_EQ(state.StrDriver, std::nullopt);
  EXPECT_TRUE(state.BlnDatabaseSet);
  ASSERT_EQ(server.opened_with.size(), 1u);
  // The row has no Driver column, so the string is built with the system's SQL Server driver.
  EXPECT_EQ(server.opened_with[0], WithDefaultDriver("db1\\SQLEXPRESS", "sa", "Secret 7", "ACC"));
  ASSERT_NE(dao.ConDatabase, nullptr);
  EXPECT_TRUE(dao.ConDatabase->IsOpen());
  EXPECT_EQ(dao.StrURLUser, "ird-user");
  EXPECT_EQ(dao.StrURLPassword, "ird-pass");
}

TEST_F(SetDatabaseTest, NoActiveRowClearsTheFlagAndKeepsEverythingElse) {
  StartConnected();
  const db::Connection* before = dao.ConDatabase.get();
  // Two tables without an active row: an empty one, and one whose rows have Using false or Null.
  const std::vector<std::vector<std::vector<Value>>> tables = {
      {},
      {Row("new-host", "u", "", "NEW", false),
       Row(Value::Text("n"), Value::Text("u"), Value(), Value(), Value::Null())}};
  for (const auto& rows : tables) {
    // Set to true before each run, so the check below shows the call cleared it rather than
    // finding it already false.
    state.BlnDatabaseSet = true;
    jet.table = RecordSet(kColumns, rows);
    EXPECT_NO_THROW(Run());
    EXPECT_FALSE(state.BlnDatabaseSet);
    EXPECT_EQ(state.StrServerName, "old-host");
    EXPECT_EQ(state.StrDbase, "OLDDB");
    EXPECT_EQ(dao.ConDatabase.get(), before);
    EXPECT_TRUE(dao.ConDatabase->IsOpen());
    EXPECT_EQ(dao.StrURLUser, "ird-user");
    // Still only the connection StartConnected made: an idle call creates none.
    EXPECT_EQ(server.connections_created, 1);
  }
}

TEST_F(SetDatabaseTest, NullColumnsTakeTheDefaults) {
  // Null texts take the column defaults, "." for the server and "TDATA" for the database; a Null
  // password becomes an empty string and decodes to empty.
  jet.table = RecordSet(kColumns, {Row(Value(), Value(), Value(), Value(), Value::Boolean(true))});
  Run();
  EXPECT_EQ(state.StrServerName, ".");
  EXPECT_EQ(state.StrUserName, "");
  EXPECT_EQ(state.StrPassword, "");
  EXPECT_EQ(state.StrDbase, "TDATA");
  EXPECT_EQ(server.opened_with.at(0), WithDefaultDriver(".", "", "", "TDATA"));
}

TEST_F(SetDatabaseTest, EmptyValuesAreUsedUnchanged) {
  // Empty texts are not Null, so no default replaces them.
  jet.table = RecordSet(kColumns, {Row("", "", "", "", true)});
  Run();
  EXPECT_EQ(state.StrServerName, "");
  EXPECT_EQ(state.StrDbase, "");
  EXPECT_EQ(server.opened_with.at(0), WithDefaultDriver("", "", "", ""));
}

TEST_F(SetDatabaseTest, NumericUsingCountsWhenNotZero) {
  // Using as the integer -1: IsActive counts any non-zero integer as in use.
  auto row = Row(Value::Text("h"), Value::Text("u"), Value(), Value::Text("D"), Value::Integer(-1));
  jet.table = RecordSet(kColumns, {row});
  Run();
  EXPECT_TRUE(state.BlnDatabaseSet);
}

TEST_F(SetDatabaseTest, ServerDownLeavesTheNewUnopenedConnection) {
  // Once from a fresh state and once after a complete connect; the fakes and the state are reset
  // on each pass.
  for (bool was_set : {false, true}) {
    SCOPED_TRACE(was_set);
    server.refuse_open = false;
    server.connections_created = 0;
    UrlAccount(Account("ird-user", Value::Text("ird-pass")));
    state = SettingsState{};
    dao = db::QuilletDao{};
    if (was_set) StartConnected();
    const db::Connection* before = dao.ConDatabase.get();
    // Open now throws: the new connection has already replaced the old one, so the variables are
    // new, the connection is new and closed, and the flag keeps its earlier value.
    server.refuse_open = true;
    jet.table = RecordSet(kColumns, {Row("down-host", "sa", "", "NEWDB", true)});
    EXPECT_THROW(Run(), Error);
    EXPECT_EQ(state.StrServerName, "down-host");
    EXPECT_EQ(state.StrUserName, "sa");
    EXPECT_EQ(state.StrDbase, "NEWDB");
    ASSERT_NE(dao.ConDatabase, nullptr);
    EXPECT_NE(dao.ConDatabase.get(), before);
    EXPECT_FALSE(dao.ConDatabase->IsOpen());
    EXPECT_EQ(state.BlnDatabaseSet, was_set);
  }
}

TEST_F(SetDatabaseTest, MissingUrlAccountLeavesTheOpenConnectionAndTheFlag) {
  // The URLAccount query fails after the connection opened, so the connection stays open and the
  // flag, false from the fixture, is never set.
  UrlAccount(std::nullopt);
  jet.table = RecordSet(kColumns, {Row("h", "u", "", "D", true)});
  EXPECT_THROW(Run(), Error);
  EXPECT_TRUE(dao.ConDatabase->IsOpen());
  EXPECT_FALSE(state.BlnDatabaseSet);
}

TEST_F(SetDatabaseTest, NullAccountPasswordFailsAfterTheUserName) {
  StartConnected();
  // Cleared by hand, so its staying false shows the call failed before setting it.
  state.BlnDatabaseSet = false;
  // RequiredText reads UName first, so the new user name is stored before the Null password
  // throws.
  UrlAccount(Account("new-user", Value()));
  EXPECT_THAT([&] { Run(); }, ThrowsMessage<Error>(HasSubstr("Password")));
  EXPECT_EQ(dao.StrURLUser, "new-user");
  EXPECT_EQ(dao.StrURLPassword, "ird-pass");
  EXPECT_FALSE(state.BlnDatabaseSet);
}

TEST_F(SetDatabaseTest, SecondCallReplacesAWorkingConnectionAndReloadsTheAccount) {
  StartConnected();
  const db::Connection* first = dao.ConDatabase.get();
  ASSERT_TRUE(first->IsOpen());
  UrlAccount(Account("second-user", Value::Text("second-pass")));
  jet.table = RecordSet(kColumns, {Row("new-host", "u", "", "NEWDB", true)});
  Run();
  EXPECT_NE(dao.ConDatabase.get(), first);
  EXPECT_TRUE(dao.ConDatabase->IsOpen());
  // One connection from StartConnected and one from this call; the first is replaced, not reused.
  EXPECT_EQ(server.connections_created, 2);
  EXPECT_EQ(dao.StrURLUser, "second-user");
  EXPECT_EQ(dao.StrURLPassword, "second-pass");
  EXPECT_EQ(state.StrDbase, "NEWDB");
}

TEST_F(SetDatabaseTest, MissingColumnLeavesLaterVariablesOld) {
  StartConnected();
  const db::Connection* before = dao.ConDatabase.get();
  // No Dbase column: ReadActiveRow sets server, user and password, then throws at Dbase, before
  // any connection is created, so the old connection and the flag remain.
  jet.table = RecordSet({"ServerName", "UserName", "Password", "Using"},
                        {{Value::Text("h2"), Value::Text("u2"), Value::Text(GetEncData("pw")),
                          Value::Boolean(true)}});
  EXPECT_THAT([&] { Run(); }, ThrowsMessage<Error>(HasSubstr("Dbase")));
  EXPECT_EQ(state.StrServerName, "h2");
  EXPECT_EQ(state.StrUserName, "u2");
  EXPECT_EQ(state.StrPassword, "pw");
  EXPECT_EQ(state.StrDbase, "OLDDB");
  EXPECT_EQ(dao.ConDatabase.get(), before);
  EXPECT_TRUE(state.BlnDatabaseSet);
}

TEST_F(SetDatabaseTest, MissingUsingColumnOrStoreIsAnErrorThatChangesNothing) {
  StartConnected();
  // No rows and no Using column: MoveToActiveRow checks the column before its loop, so even an
  // empty table is an error.
  jet.table = RecordSet({"ServerName", "Dbase"}, {});
  EXPECT_THAT([&] { Run(); }, ThrowsMessage<Error>(HasSubstr("Using")));
  // The fake reader has no table to serve, and reading the store must throw.
  jet.table.reset();
  EXPECT_THROW(Run(), Error);
  EXPECT_EQ(state.StrServerName, "old-host");
  EXPECT_TRUE(state.BlnDatabaseSet);
  EXPECT_EQ(server.connections_created, 1);
}

TEST_F(SetDatabaseTest, DriverColumnChoosesTheDriver) {
  struct Case {
    std::optional<Value> driver;  // nullopt: no Driver column
    std::optional<std::string> expected;
  };
  // No Driver column and a Null Driver both leave StrDriver empty; a text names the driver.
  const Case cases[] = {{std::nullopt, std::nullopt},
                        {Value(), std::nullopt},
                        {Value::Text("PostgreSQL Unicode"), "PostgreSQL Unicode"}};
  for (const auto& c : cases) {
    auto columns = kColumns;
    auto row = Row("h", "u", "", "D", true);
    if (c.driver) {
      columns.push_back("Driver");
      row.push_back(*c.driver);
    }
    jet.table = RecordSet(columns, {row});
    Run();
    EXPECT_EQ(state.StrDriver, c.expected);
  }
  // The last run's connection string must start with the named driver in braces, then the server.
  EXPECT_EQ(server.opened_with.back().rfind("Driver={PostgreSQL Unicode};Server=h;", 0), 0u)
      << server.opened_with.back();
}

// Each LoadURL test starts after a complete connect, so an account and an open connection are
// already in place.
class LoadUrlTest : public SetDatabaseTest {
 protected:
  void SetUp() override {
    SetDatabaseTest::SetUp();
    StartConnected();
  }
};

TEST_F(LoadUrlTest, EmptyTableChangesNothing) {
  // RecordCount is 0, so LoadURL returns before touching either field.
  UrlAccount(RecordSet({"UName", "Password"}, {}));
  LoadURL(dao);
  EXPECT_EQ(dao.StrURLUser, "ird-user");
  EXPECT_EQ(dao.StrURLPassword, "ird-pass");
}

TEST_F(LoadUrlTest, ReadsOnlyTheFirstRowUnchanged) {
  // Values are kept as they are, spaces, semicolon and quote included; the second row is ignored.
  UrlAccount(RecordSet({"UName", "Password"}, {{Value::Text(" Mixed User "), Value::Text("p;w'")},
                                               {Value::Text("b"), Value::Text("c")}}));
  LoadURL(dao);
  EXPECT_EQ(dao.StrURLUser, " Mixed User ");
  EXPECT_EQ(dao.StrURLPassword, "p;w'");
}

TEST_F(LoadUrlTest, NullUserNameFailsBeforeAnyChange) {
  // UName is read first, so a Null there throws before either field changes.
  UrlAccount(RecordSet({"UName", "Password"}, {{Value(), Value::Text("x")}}));
  EXPECT_THAT([&] { LoadURL(dao); }, ThrowsMessage<Error>(HasSubstr("UName")));
  EXPECT_EQ(dao.StrURLUser, "ird-user");
  EXPECT_EQ(dao.StrURLPassword, "ird-pass");
}

TEST_F(LoadUrlTest, ClosedConnectionIsAnError) {
  // A new connection from the factory that was never opened; querying it must throw.
  dao.ConDatabase = server.Create();
  EXPECT_THROW(LoadURL(dao), Error);
}

TEST(ConnectionSettingsOf, TakesTheDriverColumnOrTheSystemsSqlServerDriver) {
  SettingsState state;
  state.StrServerName = "h";
  state.StrUserName = "u";
  state.StrPassword = "p";
  state.StrDbase = "D";
  for (const std::optional<std::string>& driver :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    state.StrDriver = driver;
    EXPECT_EQ(ConnectionSettingsOf(state, "/opt/dravo").driver, db::DefaultSqlServerDriver());
  }
  state.StrDriver = "SQLite3";
  const db::ConnectionSettings settings = ConnectionSettingsOf(state, "/opt/dravo");
  EXPECT_EQ(settings.driver, "SQLite3");
  EXPECT_EQ(settings.server, "h");
  EXPECT_EQ(settings.user, "u");
  EXPECT_EQ(settings.password, "p");
  EXPECT_EQ(settings.database, "D");
  EXPECT_EQ(settings.settings_folder, "/opt/dravo");
}

// The server's own certificate is trusted only when the active row's optional yes/no column
// says so; a table without the column, or a Null, keeps the check.
TEST_F(SetDatabaseTest, TrustServerCertificateComesOnlyFromTheRow) {
  struct Case {
    const char* name;
    std::optional<Value> column;  // nullopt: the table has no such column
    bool trusted;
  };
  const Case cases[] = {
      {"no column", std::nullopt, false},
      {"Null", Value(), false},
      {"no", Value::Boolean(false), false},
      {"yes", Value::Boolean(true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> columns = kColumns;
    // Every case names a Driver, so only the trust column varies between cases.
    std::vector<Value> row = Row("db1", "sa", "", "ACC", true);
    columns.push_back("Driver");
    row.push_back(Value::Text("ODBC Driver 18 for SQL Server"));
    if (c.column) {
      columns.push_back("TrustServerCertificate");
      row.push_back(*c.column);
    }
    jet.table = RecordSet(columns, {row});
    // Cleared so that index 0 holds this case's string.
    server.opened_with.clear();
    Run();
    EXPECT_EQ(state.BlnTrustServerCertificate, c.trusted);
    ASSERT_EQ(server.opened_with.size(), 1u);
    // The connection string must carry TrustServerCertificate=yes exactly when the row trusts the
    // certificate.
    EXPECT_EQ(server.opened_with[0].find("TrustServerCertificate=yes") != std::string::npos,
              c.trusted)
        << server.opened_with[0];
  }
}

TEST(SettingsStorePassword, ComesFromTheEnvironmentWithTheHistoricalDefault) {
  testing::UnsetEnvironment("DRAVO_SETTINGS_PASSWORD");
  EXPECT_EQ(SettingsStorePassword(), "482mq");
  // An empty value counts as unset; the variable is removed at the end so later tests read the
  // fallback.
  testing::SetEnvironment("DRAVO_SETTINGS_PASSWORD", "");
  EXPECT_EQ(SettingsStorePassword(), "482mq");
  testing::SetEnvironment("DRAVO_SETTINGS_PASSWORD", "other");
  EXPECT_EQ(SettingsStorePassword(), "other");
  testing::UnsetEnvironment("DRAVO_SETTINGS_PASSWORD");
}

}  // namespace
}  // namespace dravo::config
