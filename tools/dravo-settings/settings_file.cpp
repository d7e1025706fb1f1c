#include "settings_file.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string_view>

#include "platform/error.h"
#include "platform/jet_file_reader.h"
#include "platform/jet_writer.h"

namespace dravo::settings_tool {
namespace {

namespace fs = std::filesystem;
using platform::JetColumnType;

constexpr const char* kTable = "Settings";
constexpr const char* kKnownColumns[] = {"ServerName", "UserName", "Password", "Dbase", "Using", "Driver"};

std::optional<std::string> TextOf(const db::RecordSet& rs, const char* column) {
  if (!rs.HasField(column) || rs.Field(column).IsNull()) return std::nullopt;
  return rs.Field(column).ToText();
}

bool IsKnown(const std::string& name) {
  for (const char* known : kKnownColumns) {
    if (name == known) return true;
  }
  return false;
}

// The table's own catalogue entry; Jet finds names without regard to case.
bool IsSettingsTable(const std::string& name) {
  return std::equal(name.begin(), name.end(), std::string_view(kTable).begin(), std::string_view(kTable).end(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

db::Value ValueOf(const std::optional<std::string>& text) {
  return text ? db::Value::Text(*text) : db::Value::Null();
}

platform::JetTable ToTable(const SettingsFile& settings) {
  platform::JetTable table{kTable,
                           {{"ServerName", JetColumnType::Text},
                            {"UserName", JetColumnType::Text},
                            {"Password", JetColumnType::Text},
                            {"Dbase", JetColumnType::Text},
                            {"Using", JetColumnType::YesNo}},
                           {}};
  if (settings.has_driver) table.columns.push_back({"Driver", JetColumnType::Text});
  for (const SettingsRow& row : settings.rows) {
    std::vector<db::Value> values = {ValueOf(row.server_name), ValueOf(row.user_name),
                                     ValueOf(row.password), ValueOf(row.database),
                                     db::Value::Boolean(row.in_use)};
    if (settings.has_driver) values.push_back(ValueOf(row.driver));
    table.rows.push_back(std::move(values));
  }
  return table;
}

std::string Shown(const std::optional<std::string>& text) { return text ? *text : "(Null)"; }

}  // namespace

SettingsFile LoadSettings(const fs::path& file, const std::string& store_password) {
  platform::JetDatabase database = platform::JetFileReader::Open(file, store_password);
  db::RecordSet rs = database.ReadTable(kTable);
  SettingsFile settings;
  for (const platform::JetObject& object : database.UserObjects()) {
    if (object.kind == "table" && IsSettingsTable(object.name)) continue;
    settings.other_objects.push_back(object.kind + " \"" + object.name + "\"");
  }
  for (int i = 0; i < rs.FieldCount(); ++i) {
    if (!IsKnown(rs.FieldName(i))) {
      throw Error(file.string() + ": table Settings has a column \"" + rs.FieldName(i) +
                  "\" that dravo-settings does not keep; edit this file with Access instead");
    }
  }
  settings.has_driver = rs.HasField("Driver");
  for (; !rs.Eof(); rs.MoveNext()) {
    SettingsRow row{TextOf(rs, "ServerName"), TextOf(rs, "UserName"), TextOf(rs, "Dbase"),
                    TextOf(rs, "Driver"), TextOf(rs, "Password"), false};
    row.in_use = rs.HasField("Using") && !rs.Field("Using").IsNull() && rs.Field("Using").ToInteger() != 0;
    settings.rows.push_back(std::move(row));
  }
  return settings;
}

void RefuseToLoseOtherObjects(const fs::path& file, const SettingsFile& settings) {
  if (settings.other_objects.empty()) return;
  std::string list;
  for (const std::string& object : settings.other_objects) list += (list.empty() ? "" : ", ") + object;
  throw Error(file.string() + ": the file also holds " + list +
              "; dravo-settings writes the file anew with table Settings only and would lose " +
              (settings.other_objects.size() == 1 ? "it" : "them") +
              ", so it changes nothing; edit this file with Access instead");
}

void SaveSettings(const fs::path& file, const std::string& store_password,
                  const SettingsFile& settings) {
  fs::path temp = file;
  temp += ".tmp-" + std::to_string(getpid());
  try {
    platform::WriteJetDatabase(temp, store_password, ToTable(settings));
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) throw Error(file.string() + ": the file cannot be replaced (" + ec.message() + ")");
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
}

std::string FormatSettings(const fs::path& file, const SettingsFile& settings) {
  std::ostringstream out;
  out << file.string() << ": " << settings.rows.size() << (settings.rows.size() == 1 ? " row" : " rows") << "\n";
  for (std::size_t i = 0; i < settings.rows.size(); ++i) {
    const SettingsRow& row = settings.rows[i];
    out << "Row " << i + 1 << (row.in_use ? " (in use)" : "") << "\n"
        << "  ServerName: " << Shown(row.server_name) << "\n"
        << "  UserName:   " << Shown(row.user_name) << "\n"
        << "  Password:   " << (row.password ? "****" : "(Null)") << "\n"
        << "  Dbase:      " << Shown(row.database) << "\n";
    if (settings.has_driver) out << "  Driver:     " << Shown(row.driver) << "\n";
  }
  return out.str();
}

}  // namespace dravo::settings_tool
