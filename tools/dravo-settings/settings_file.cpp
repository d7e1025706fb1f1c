/*
 * Reads table Settings of a Jet store into a SettingsFile, refuses stores that a rewrite would
 * damage, writes the rows back as a whole new database holding only that table, and renders them
 * as text. LoadSettings sets has_driver and has_trust_server_certificate from the columns it
 * finds, and ToTable uses the same flags through Has, so a saved file keeps the optional columns
 * it was read with unless the flags were turned on later. SaveSettings does not look at
 * other_objects itself, so a caller that wants that protection runs RefuseToLoseOtherObjects
 * first.
 */
#include "settings_file.h"

#include <sstream>
#include <string_view>

#include "base/error.h"
#include "base/text_codec.h"
#include "config/settings_table.h"
#include "platform/atomic_file.h"
#include "jet/jet_file_reader.h"
#include "jet/jet_writer.h"

namespace dravo::settings_tool {
namespace {

namespace fs = std::filesystem;
using jet::JetColumnType;

using config::kSettingsColumns;

// A missing column and a Null field both give nullopt, so a store without a Driver column reads
// the same as one whose Driver is Null.
std::optional<std::string> TextOf(const RecordSet& rs, const config::SettingsColumn& column) {
  if (!rs.HasField(column.name) || rs.Field(column.name).IsNull()) return std::nullopt;
  return rs.Field(column.name).ToText();
}

// The comparison is exact, case included, against kSettingsColumns, so a column with the same name
// in another case counts as unknown and LoadSettings refuses the file.
bool IsKnown(const std::string& name) {
  for (const auto& column : kSettingsColumns) {
    if (name == column.name) return true;
  }
  return false;
}

// The table's own catalogue entry; Jet finds names without regard to case.
bool IsSettingsTable(const std::string& name) {
  return EqualsIgnoringCase(name, config::kSettingsTable);
}

// nullopt is written as Null, so a field left unset stays Null in the new file.
Value ValueOf(const std::optional<std::string>& text) {
  return text ? Value::Text(*text) : Value::Null();
}

// The value of one column of a row.
Value ValueOf(const SettingsRow& row, const config::SettingsColumn& column) {
  if (column.name == config::kServerName.name) return ValueOf(row.server_name);
  if (column.name == config::kUserName.name) return ValueOf(row.user_name);
  if (column.name == config::kPassword.name) return ValueOf(row.password);
  if (column.name == config::kDbase.name) return ValueOf(row.database);
  if (column.name == config::kDriver.name) return ValueOf(row.driver);
  if (column.name == config::kTrustServerCertificate.name)
    return Value::Boolean(row.trust_server_certificate);
  // Any column not matched above is written from in_use, so a column added to kSettingsColumns
  // needs its own branch here or it would carry the Using flag.
  return Value::Boolean(row.in_use);
}

// Whether the file has (or is to have) an optional column.
bool Has(const SettingsFile& settings, const config::SettingsColumn& column) {
  // Only Driver and TrustServerCertificate are optional; every other column is always written.
  if (column.name == config::kDriver.name) return settings.has_driver;
  if (column.name == config::kTrustServerCertificate.name)
    return settings.has_trust_server_certificate;
  return true;
}

// A missing column or a Null field counts as false; any non-zero integer counts as true.
bool YesNo(const RecordSet& rs, const config::SettingsColumn& column) {
  return rs.HasField(column.name) && !rs.Field(column.name).IsNull() &&
         rs.Field(column.name).ToInteger() != 0;
}

// The column list is built once from the flags, and each row's values are then taken in that same
// order, so every row vector lines up with table.columns. For example, has_driver false and
// has_trust_server_certificate true give every column but Driver.
jet::JetTable ToTable(const SettingsFile& settings) {
  jet::JetTable table{std::string(config::kSettingsTable), {}, {}};
  std::vector<config::SettingsColumn> columns;
  for (const auto& column : kSettingsColumns) {
    if (!Has(settings, column)) continue;
    columns.push_back(column);
    table.columns.push_back(
        {std::string(column.name), column.yes_no ? JetColumnType::YesNo : JetColumnType::Text});
  }
  for (const SettingsRow& row : settings.rows) {
    std::vector<Value> values;
    for (const auto& column : columns) values.push_back(ValueOf(row, column));
    table.rows.push_back(std::move(values));
  }
  return table;
}

// Null shows as "(Null)", so in the listing an empty text stays distinct from Null.
std::string Shown(const std::optional<std::string>& text) { return text ? *text : "(Null)"; }

}  // namespace

SettingsFile LoadSettings(const fs::path& file, const std::string& store_password) {
  jet::JetDatabase database = jet::JetFileReader::Open(file, store_password);
  RecordSet rs = database.ReadTable(std::string(config::kSettingsTable));
  SettingsFile settings;
  for (const jet::JetObject& object : database.UserObjects()) {
    // The table Settings itself is skipped; every other user object, a second table included, is
    // kept as 'kind "name"' for RefuseToLoseOtherObjects' message.
    if (object.kind == "table" && IsSettingsTable(object.name)) continue;
    settings.other_objects.push_back(object.kind + " \"" + object.name + "\"");
  }
  // Unknown columns are refused before any row is read, because ToTable writes only
  // kSettingsColumns and would drop their data on Save.
  for (int i = 0; i < rs.FieldCount(); ++i) {
    if (!IsKnown(rs.FieldName(i))) {
      throw Error(Utf8FromPath(file) + ": table Settings has a column \"" + rs.FieldName(i) +
                  "\" that dravo-settings does not keep; edit this file with Access instead");
    }
  }
  settings.has_driver = rs.HasField(config::kDriver.name);
  settings.has_trust_server_certificate = rs.HasField(config::kTrustServerCertificate.name);
  for (; !rs.Eof(); rs.MoveNext()) {
    // The initializer follows SettingsRow's member order (server, user, database, driver,
    // password), not the table's column order; both flags are filled in after it.
    SettingsRow row{TextOf(rs, config::kServerName), TextOf(rs, config::kUserName),
                    TextOf(rs, config::kDbase),      TextOf(rs, config::kDriver),
                    TextOf(rs, config::kPassword),   false};
    row.in_use = YesNo(rs, config::kUsing);
    row.trust_server_certificate = YesNo(rs, config::kTrustServerCertificate);
    settings.rows.push_back(std::move(row));
  }
  return settings;
}

void RefuseToLoseOtherObjects(const fs::path& file, const SettingsFile& settings) {
  if (settings.other_objects.empty()) return;
  std::string list;
  // Objects are joined with ", ", e.g. two give `query "Totals", form "Main"`; the message below
  // then says "them" rather than "it".
  for (const std::string& object : settings.other_objects)
    list += (list.empty() ? "" : ", ") + object;
  throw Error(Utf8FromPath(file) + ": the file also holds " + list +
              "; dravo-settings writes the file anew with table Settings only and would lose " +
              (settings.other_objects.size() == 1 ? "it" : "them") +
              ", so it changes nothing; edit this file with Access instead");
}

void SaveSettings(const fs::path& file, const std::string& store_password,
                  const SettingsFile& settings) {
  std::string bytes;
  try {
    // The whole database is built in memory before the file is touched, so a failure here leaves
    // the old file as it was; only these errors get the file name prefixed.
    bytes = jet::BuildJetDatabase(store_password, ToTable(settings));
  } catch (const Error& e) {
    throw Error(Utf8FromPath(file) + ": " + e.what());
  }
  // It holds the database login's password (in a code that is no encryption): the replacing
  // file keeps the rights the operator gave the old one, and a new file is its owner's alone.
  platform::ReplaceFileContent(file, bytes, platform::FileRights::kKeepOrOwnerOnly);
}

std::string FormatSettings(const fs::path& file, const SettingsFile& settings) {
  std::ostringstream out;
  out << Utf8FromPath(file) << ": " << settings.rows.size()
      << (settings.rows.size() == 1 ? " row" : " rows") << "\n";
  for (std::size_t i = 0; i < settings.rows.size(); ++i) {
    const SettingsRow& row = settings.rows[i];
    out << "Row " << i + 1 << (row.in_use ? " (in use)" : "") << "\n"
        << "  ServerName: " << Shown(row.server_name) << "\n"
        << "  UserName:   " << Shown(row.user_name) << "\n"
        << "  Password:   " << (row.password ? "****" : "(Null)") << "\n"
        << "  Dbase:      " << Shown(row.database) << "\n";
    // The optional lines appear only when the table has the column, so the listing has the same
    // shape as the file.
    if (settings.has_driver) out << "  Driver:     " << Shown(row.driver) << "\n";
    if (settings.has_trust_server_certificate)
      out << "  TrustServerCertificate: " << (row.trust_server_certificate ? "yes" : "no") << "\n";
  }
  return out.str();
}

}  // namespace dravo::settings_tool
