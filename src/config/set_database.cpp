#include "config/set_database.h"

#include <spdlog/spdlog.h>

#include <string_view>

#include "base/error.h"
#include "base/text_codec.h"
#include "config/settings_table.h"
#include "config/stored_text.h"
#include "db/connection_string.h"

namespace dravo::config {
namespace {

void RequireColumn(const RecordSet& rs, std::string_view table, std::string_view column) {
  if (!rs.HasField(column))
    throw Error("table " + std::string(table) + " has no column " + std::string(column) +
                "; add the column");
}

const Value& Column(const RecordSet& rs, std::string_view table, std::string_view column) {
  RequireColumn(rs, table, column);
  return rs.Field(column);
}

// A settings column's text, or the column's default when it is Null.
std::string TextOrDefault(const RecordSet& rs, const SettingsColumn& column) {
  const Value& value = Column(rs, kSettingsTable, column.name);
  return value.IsNull() ? std::string(column.when_null) : value.ToText();
}

// A column that must hold a text: Null is an error naming it.
std::string RequiredText(const RecordSet& rs, std::string_view table, std::string_view column) {
  const Value& value = Column(rs, table, column);
  if (value.IsNull())
    throw Error("column " + std::string(column) + " of table " + std::string(table) +
                " is Null; it must hold a text");
  return value.ToText();
}

bool IsActive(const Value& in_use) {
  switch (in_use.kind()) {
    case Value::Kind::Null:
      return false;
    case Value::Kind::Boolean:
      return in_use.AsBoolean();
    case Value::Kind::Integer:
      return in_use.ToInteger() != 0;
    default:
      throw Error("column Using of table Settings must be a yes/no column");
  }
}

// Moves to the first row whose Using is true; false when there is none.
bool MoveToActiveRow(RecordSet& rs) {
  RequireColumn(rs, kSettingsTable, kUsing.name);  // an error even when the table is empty
  for (; !rs.Eof(); rs.MoveNext()) {
    if (IsActive(rs.Field(kUsing.name))) return true;
  }
  return false;
}

std::optional<std::string> DriverOf(const RecordSet& rs) {
  if (!rs.HasField(kDriver.name) || rs.Field(kDriver.name).IsNull()) return std::nullopt;
  return rs.Field(kDriver.name).ToText();
}

// The optional yes/no column; without the column, or Null, the certificate is checked.
bool TrustServerCertificateOf(const RecordSet& rs) {
  if (!rs.HasField(kTrustServerCertificate.name)) return false;
  const Value& value = rs.Field(kTrustServerCertificate.name);
  switch (value.kind()) {
    case Value::Kind::Null:
      return false;
    case Value::Kind::Boolean:
      return value.AsBoolean();
    case Value::Kind::Integer:
      return value.ToInteger() != 0;
    default:
      throw Error("column TrustServerCertificate of table Settings must be a yes/no column");
  }
}

}  // namespace

db::ConnectionSettings ConnectionSettingsOf(const SettingsState& state,
                                            const std::filesystem::path& settings_folder) {
  return {state.StrDriver && !state.StrDriver->empty() ? *state.StrDriver
                                                       : db::DefaultSqlServerDriver(),
          state.StrServerName,
          state.StrUserName,
          state.StrPassword,
          state.StrDbase,
          settings_folder,
          state.BlnTrustServerCertificate};
}

int CountActiveRows(RecordSet rs) {
  int active = 0;
  for (; MoveToActiveRow(rs); rs.MoveNext()) ++active;
  return active;
}

bool ReadActiveRow(RecordSet rs, SettingsState& state) {
  if (!MoveToActiveRow(rs)) return false;
  // Each variable is set as soon as its column is read, so a missing column leaves the
  // earlier ones new and the later ones as they were.
  state.StrServerName = TextOrDefault(rs, kServerName);
  state.StrUserName = TextOrDefault(rs, kUserName);
  state.StrPassword = GetDecData(TextOrDefault(rs, kPassword));
  state.StrDbase = TextOrDefault(rs, kDbase);
  state.StrDriver = DriverOf(rs);
  state.BlnTrustServerCertificate = TrustServerCertificateOf(rs);
  return true;
}

void SetDatabase(SettingsState& state, db::QuilletDao& dao, const SettingsStore& store,
                 db::ConnectionFactory& connections) {
  if (!ReadActiveRow(store.ReadSettings(), state)) {
    spdlog::warn("no row of the settings store {} is marked Using; the agent stays idle",
                 Utf8FromPath(store.file()));
    state.BlnDatabaseSet = false;
    return;
  }

  // The previous connection is released, not closed first, also when it is open and working.
  dao.ConDatabase = connections.Create();
  dao.ConDatabase->Open(
      db::AccountingConnectionString(ConnectionSettingsOf(state, store.file().parent_path())));
  LoadURL(dao);
  state.BlnDatabaseSet = true;
  spdlog::debug("connected to the accounting database {} on {}", state.StrDbase,
                state.StrServerName);
}

void LoadURL(db::QuilletDao& dao) {
  const RecordSet rs = dao.connection().Query(dao.sql().SelectUrlAccount());
  if (rs.RecordCount() <= 0) return;
  // Only the first row counts; the user name is kept even when the password then fails.
  dao.StrURLUser = RequiredText(rs, "URLAccount", "UName");
  dao.StrURLPassword = RequiredText(rs, "URLAccount", "Password");
}

}  // namespace dravo::config
