// SetDatabase and LoadURL against real PostgreSQL and SQLite databases through their ODBC
// drivers. The settings row comes from an in-memory JetReader, so these cases test the
// connection string, the connection and the account, not the Jet file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

#include "config/set_database.h"
#include "base/error.h"
#include "config/stored_text.h"
#include "db/odbc_connection.h"
#include "support/doubles/platform_doubles.h"
#include "support/services/test_databases.h"
#include "support/doubles/test_env.h"

namespace dravo::config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

// Each test runs once per database the instantiation yields. The fixture's state and dao outlive
// each Run call, so a second Run in the same test starts from the connection, flag and account the
// first one left.
class ConfigDatabaseTest : public testing::AccountingDatabaseTest {
 protected:
  // One active Settings row with these values, the password stored in its code.
  void UseSettings(const testing::SettingsValues& values) {
    // Replacing the reader's table before a later Run changes which settings row that Run reads.
    reader.table = testing::SettingsTableFor(values);
  }
  // The file name and store password given to SettingsStore are not used to find the settings; the
  // row comes from the in-memory reader.
  void Run() { SetDatabase(state, dao, SettingsStore(reader, "Settings.kbx", "unused"), factory); }
  bool IsPostgreSql() { return database().dialect() == db::Dialect::PostgreSql; }

  testing::FakeJetReader reader;
  db::OdbcConnectionFactory factory{5};
  SettingsState state;
  db::QuilletDao dao;
};

// The first account's password holds ';', '}' and a quote, and must come back unchanged. Two
// accounts are inserted, and only the first inserted one is loaded.
TEST_P(ConfigDatabaseTest, ConnectsAndLoadsTheFirstAccount) {
  database().InsertUrlAccount("ird-user", "ird;pass}'");
  database().InsertUrlAccount("second-user", "second-pass");
  UseSettings(database().settings());
  Run();
  EXPECT_TRUE(state.BlnDatabaseSet);
  ASSERT_NE(dao.ConDatabase, nullptr);
  EXPECT_TRUE(dao.ConDatabase->IsOpen());
  EXPECT_EQ(dao.ConDatabase->dialect(), database().dialect());
  EXPECT_EQ(dao.StrURLUser, "ird-user");
  EXPECT_EQ(dao.StrURLPassword, "ird;pass}'");
}

// With no URLAccount row, the account fields set beforehand stay as they were, and the run still
// succeeds.
TEST_P(ConfigDatabaseTest, EmptyAccountTableKeepsTheAccount) {
  UseSettings(database().settings());
  dao.StrURLUser = "kept-user";
  dao.StrURLPassword = "kept-pass";
  Run();
  EXPECT_TRUE(state.BlnDatabaseSet);
  EXPECT_EQ(dao.StrURLUser, "kept-user");
  EXPECT_EQ(dao.StrURLPassword, "kept-pass");
}

// A Null Password fails only after the user name was copied. The connection stays open, but the
// flag is not set.
TEST_P(ConfigDatabaseTest, NullAccountPasswordFailsAfterTheUserName) {
  database().InsertRow("URLAccount", {{"UName", Value::Text("new-user")}, {"Password", Value()}});
  UseSettings(database().settings());
  EXPECT_THAT([&] { Run(); }, ThrowsMessage<Error>(HasSubstr("Password")));
  EXPECT_EQ(dao.StrURLUser, "new-user");
  EXPECT_TRUE(dao.ConDatabase->IsOpen());
  EXPECT_FALSE(state.BlnDatabaseSet);
}

// Each run makes a new connection object rather than reusing the old one, and reads the account
// again.
TEST_P(ConfigDatabaseTest, SecondCallReplacesTheWorkingConnectionAndReloadsTheAccount) {
  database().InsertUrlAccount("first-user", "first-pass");
  UseSettings(database().settings());
  Run();
  const db::Connection* first = dao.ConDatabase.get();
  database().admin().Execute("DELETE FROM URLAccount");
  database().InsertUrlAccount("second-user", "second-pass");
  Run();
  EXPECT_NE(dao.ConDatabase.get(), first);
  EXPECT_TRUE(dao.ConDatabase->IsOpen());
  EXPECT_EQ(dao.StrURLUser, "second-user");
  EXPECT_EQ(dao.StrURLPassword, "second-pass");
  EXPECT_TRUE(state.BlnDatabaseSet);
}

// PostgreSQL is made to fail by a wrong login password, SQLite by a file in a folder that does not
// exist. The failed run still swaps in a new, unopened connection and records the new database
// name. The flag stays set from the first run, and the thrown message never contains the password.
TEST_P(ConfigDatabaseTest, UnreachableDatabaseLeavesTheNewUnopenedConnection) {
  database().InsertUrlAccount("ird-user", "ird-pass");
  UseSettings(database().settings());
  Run();
  const db::Connection* before = dao.ConDatabase.get();

  testing::SettingsValues wrong = database().settings();
  if (IsPostgreSql()) {
    wrong.password = "not-the-password";
  } else {
    wrong.database = (testing::MakeTempDir("dravo-config") / "missing" / "acc.db").string();
  }
  UseSettings(wrong);
  EXPECT_THAT([&] { Run(); }, ThrowsMessage<Error>(Not(HasSubstr("not-the-password"))));
  EXPECT_NE(dao.ConDatabase.get(), before);
  EXPECT_FALSE(dao.ConDatabase->IsOpen());
  EXPECT_TRUE(state.BlnDatabaseSet);
  EXPECT_EQ(state.StrDbase, wrong.database);
  EXPECT_EQ(dao.StrURLUser, "ird-user");
}

// A login whose name and password hold ";", "}" and "{" reaches the server intact: the values
// cannot split the connection string.
TEST_P(ConfigDatabaseTest, LoginWithSeparatorsReachesTheServerIntact) {
  if (!IsPostgreSql()) GTEST_SKIP() << "SQLite has no logins";
  // Roles belong to the whole cluster; the name is unique to this run.
  const std::string role = "dravo_sep_" + std::to_string(::getpid());
  // In the SQL literal, '' is one quote, so the role's password is p;w}x{y'z, the same text as the
  // settings value below.
  database().admin().Execute("CREATE ROLE " + role + " LOGIN PASSWORD 'p;w}x{y''z'");
  database().admin().Execute("GRANT SELECT ON URLAccount TO " + role);
  database().InsertUrlAccount("ird-user", "ird-pass");
  testing::SettingsValues values = database().settings();
  values.user = role;
  values.password = "p;w}x{y'z";
  UseSettings(values);
  EXPECT_NO_THROW(Run());
  EXPECT_TRUE(state.BlnDatabaseSet);
  EXPECT_EQ(dao.StrURLUser, "ird-user");
  // The connection made under the role is closed before its grant is revoked and the role dropped.
  dao.ConDatabase.reset();
  database().admin().Execute("REVOKE ALL ON URLAccount FROM " + role);
  database().admin().Execute("DROP ROLE " + role);
}

// Unlike the unreachable case above, no run succeeded before this one, so the flag was never set
// and stays false. The connection object still exists but is not open.
TEST_P(ConfigDatabaseTest, RefusedConnectionIsAnErrorThatKeepsTheFlag) {
  if (!IsPostgreSql()) GTEST_SKIP() << "SQLite has no server";
  testing::SettingsValues values = database().settings();
  values.server = "127.0.0.1,1";  // nothing listens on port 1
  UseSettings(values);
  EXPECT_THROW(Run(), Error);
  EXPECT_FALSE(dao.ConDatabase->IsOpen());
  EXPECT_FALSE(state.BlnDatabaseSet);
}

DRAVO_INSTANTIATE_FOR_DATABASES(ConfigDatabaseTest);

}  // namespace
}  // namespace dravo::config
