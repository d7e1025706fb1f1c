// The database's own name for the answer journal: the same database written another way in the
// settings (a relative or an absolute SQLite path, "localhost" or 127.0.0.1) is the same
// database; another database is not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/database_identity.h"
#include "db/odbc_connection.h"
#include "support/services/test_databases.h"

namespace dravo::testing {
namespace {

class DbIdentity : public AccountingDatabaseTest {
 protected:
  // The test database's connection string with `from` replaced by `to`.
  std::unique_ptr<db::Connection> ConnectWith(const std::string& from, const std::string& to) {
    std::string text = database().connection_string();
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    db::OdbcConnectionFactory factory{5};
    auto connection = factory.Create();
    connection->Open(text);
    return connection;
  }
};

TEST_P(DbIdentity, TheSameDatabaseWrittenAnotherWayHasOneName) {
  const std::string name = db::DatabaseIdentity(*database().Connect());
  EXPECT_FALSE(name.empty());
  if (database().dialect() == db::Dialect::Sqlite) {
    const std::string file = database().settings().database;
    EXPECT_EQ(name, "sqlite:" + std::filesystem::weakly_canonical(file).string());
    // The same file by a relative path, through a "..".
    const std::filesystem::path here = std::filesystem::current_path();
    const std::filesystem::path relative =
        std::filesystem::relative(std::filesystem::path(file).parent_path(), here) / ".." /
        std::filesystem::path(file).parent_path().filename() /
        std::filesystem::path(file).filename();
    EXPECT_EQ(
        db::DatabaseIdentity(*ConnectWith("Database=" + file, "Database=" + relative.string())),
        name);
  } else {
    EXPECT_NE(name.find("/" + database().settings().database), std::string::npos) << name;
    const char* host = std::getenv("DRAVO_PG_HOST");
    if (host != nullptr && std::string(host) == "127.0.0.1") {
      EXPECT_EQ(db::DatabaseIdentity(*ConnectWith("Server=127.0.0.1", "Server=localhost")), name);
    }
  }
}

DRAVO_INSTANTIATE_FOR_DATABASES(DbIdentity);

}  // namespace
}  // namespace dravo::testing
