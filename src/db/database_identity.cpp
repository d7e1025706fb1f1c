/*
 * Turns an open connection into a string that names its database. For SQLite, this is "sqlite:"
 * plus the canonical path of the database file. For other dialects, it is the text the server
 * returns for the dialect's identity query. A missing, NULL or empty answer throws.
 */
#include "db/database_identity.h"

#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "base/text_codec.h"
#include "db/sql_dialect.h"

namespace dravo::db {

std::string DatabaseIdentity(Connection& connection) {
  const SqlDialect& sql = SqlDialect::For(connection.dialect());
  if (connection.dialect() == Dialect::Sqlite) {
    RecordSet rows = connection.Query(sql.DatabaseFile());
    if (rows.Eof() || rows.Field(0).IsNull() || rows.Field(0).ToText().empty())
      throw Error("the SQLite database has no file (it is held in memory)");
    std::error_code error;
    const std::filesystem::path file = PathFromUtf8(rows.Field(0).ToText());
    std::filesystem::path canonical = std::filesystem::weakly_canonical(file, error);
    // When weakly_canonical reports an error, the path is still made absolute and normalised
    // lexically, so "x/../b.db" and "b.db" give the same text.
    if (error) canonical = std::filesystem::absolute(file).lexically_normal();
    return "sqlite:" + Utf8FromPath(canonical);
  }
  RecordSet rows = connection.Query(sql.ServerIdentity());
  if (rows.Eof() || rows.Field(0).IsNull() || rows.Field(0).ToText().empty())
    throw Error("the database server did not name itself");
  return rows.Field(0).ToText();
}

}  // namespace dravo::db
