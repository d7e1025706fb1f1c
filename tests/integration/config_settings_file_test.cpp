// SetDatabase from a real, password-protected Settings.kbx (written by our Jet writer, read
// through our Jet reader) to real PostgreSQL and SQLite databases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "config/set_database.h"
#include "config/stored_text.h"
#include "db/odbc_connection.h"
#include "base/error.h"
#include "jet/jet_file_reader.h"
#include "jet/jet_writer.h"
#include "support/services/test_databases.h"
#include "support/doubles/test_env.h"

namespace dravo::config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

class ConfigSettingsFileTest : public testing::AccountingDatabaseTest {
 protected:
  void SetUp() override {
    testing::AccountingDatabaseTest::SetUp();
    if (IsSkipped()) return;
    file = testing::MakeTempDir("dravo-settings") / "Settings.kbx";
    database().InsertUrlAccount("ird-user", "ird-pass");
  }

  // A store with an inactive row that names nothing reachable, then the active row.
  void WriteStore(const std::string& store_password, const testing::SettingsValues& values) {
    const auto text = [](const std::string& s) { return Value::Text(s); };
    jet::WriteJetDatabase(
        file, store_password,
        testing::SettingsJetTable(
            {{text("unreachable,1"), text("x"), Value(), text("X"), Value::Boolean(false),
              text(values.driver)},
             {text(values.server), text(values.user), text(GetEncData(values.password)),
              text(values.database), Value::Boolean(true), text(values.driver)}}));
  }

  void Run(const std::string& store_password) {
    SetDatabase(state, dao, SettingsStore(reader, file, store_password), factory);
  }

  std::filesystem::path file;
  jet::JetFileReader reader;
  db::OdbcConnectionFactory factory{5};
  SettingsState state;
  db::QuilletDao dao;
};

TEST_P(ConfigSettingsFileTest, ActiveRowOfTheStoreReachesTheDatabase) {
  setenv("DRAVO_SETTINGS_PASSWORD", "store-secret", 1);
  const std::string store_password = SettingsStorePassword();
  unsetenv("DRAVO_SETTINGS_PASSWORD");
  WriteStore(store_password, database().settings());
  Run(store_password);
  EXPECT_TRUE(state.BlnDatabaseSet);
  EXPECT_EQ(state.StrDbase, database().settings().database);
  EXPECT_EQ(state.StrPassword, database().settings().password);
  EXPECT_EQ(state.StrDriver, database().settings().driver);
  EXPECT_TRUE(dao.ConDatabase->IsOpen());
  EXPECT_EQ(dao.StrURLUser, "ird-user");
  EXPECT_EQ(dao.StrURLPassword, "ird-pass");
}

TEST_P(ConfigSettingsFileTest, WrongStorePasswordChangesNothing) {
  WriteStore(SettingsStorePassword(), database().settings());
  EXPECT_THAT([&] { Run("not-the-store-password"); },
              ThrowsMessage<Error>(Not(HasSubstr("not-the-store-password"))));
  EXPECT_EQ(dao.ConDatabase, nullptr);
  EXPECT_EQ(state.StrDbase, "");
  EXPECT_FALSE(state.BlnDatabaseSet);
}

// SQLite: a bare file name in Dbase is the file beside Settings.kbx, whatever the working
// folder; a name that is not there is refused by its full path and nothing is created.
TEST_P(ConfigSettingsFileTest, ARelativeSqliteDatabaseIsFoundBesideTheSettings) {
  if (database().dialect() != db::Dialect::Sqlite) GTEST_SKIP() << "SQLite only";
  namespace fs = std::filesystem;
  const fs::path db_file = database().settings().database;
  fs::copy_file(db_file, file.parent_path() / "books.db");
  const fs::path elsewhere = testing::MakeTempDir("dravo-elsewhere");
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere);
  testing::SettingsValues values = database().settings();
  values.database = "books.db";
  WriteStore(SettingsStorePassword(), values);
  Run(SettingsStorePassword());
  EXPECT_TRUE(state.BlnDatabaseSet);
  EXPECT_EQ(dao.StrURLUser, "ird-user");  // the copy's account: the right file was opened

  values.database = "missing.db";
  WriteStore(SettingsStorePassword(), values);
  EXPECT_THAT([&] { Run(SettingsStorePassword()); },
              ThrowsMessage<Error>(HasSubstr((file.parent_path() / "missing.db").string())));
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(file.parent_path() / "missing.db"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

DRAVO_INSTANTIATE_FOR_DATABASES(ConfigSettingsFileTest);

}  // namespace
}  // namespace dravo::config
