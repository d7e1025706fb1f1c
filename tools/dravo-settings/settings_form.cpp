#include "settings_form.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/text_codec.h"
#include "config/stored_text.h"
#include "db/connection_string.h"

namespace dravo::settings_tool {
namespace {

// How long Test waits for the IRD address; the database login has its own short time-out.
constexpr long kIrdTimeoutMs = 10000;

std::string Shown(const std::optional<std::string>& value) { return value.value_or(""); }

// A field left as shown keeps the stored value (also an empty text, which the form shows as
// Null does); a changed field takes the form's text, an empty one as Null.
std::optional<std::string> Edited(const std::optional<std::string>& stored,
                                  const std::string& text) {
  if (text == Shown(stored)) return stored;
  if (text.empty()) return std::nullopt;
  return text;
}

std::string RowName(std::size_t index) { return "row " + std::to_string(index + 1); }

// The window's label of a column of the table Settings.
std::string FieldLabel(const std::string& column) {
  if (column == "ServerName") return "Server";
  if (column == "UserName") return "Login";
  if (column == "Dbase") return "Database";
  if (column == "Driver") return "ODBC driver";
  return column;
}

// The agent's refusal ("the value of column Dbase of the active Settings row contains ...;
// correct it in the settings store") in the window's words: the field as the window labels it,
// and what to change there.
std::string InWindowWords(std::size_t index, const std::string& refusal) {
  constexpr std::string_view kStart = "the value of column ", kRow = " of the active Settings row ",
                             kEnd = "; correct it in the settings store";
  const std::size_t row = refusal.find(kRow);
  if (refusal.rfind(kStart, 0) != 0 || row == std::string::npos)
    return RowName(index) + ": " + refusal;
  const std::string field = FieldLabel(refusal.substr(kStart.size(), row - kStart.size()));
  std::string what = refusal.substr(row + kRow.size());
  if (const std::size_t end = what.rfind(kEnd); end != std::string::npos) what.erase(end);
  return "In " + RowName(index) + ", the " + field + " field " + what + ". Change the " + field +
         " field and Save again";
}

}  // namespace

SettingsForm FormOf(const SettingsFile& stored) {
  SettingsForm form;
  form.in_use = stored.rows.size();
  for (std::size_t i = 0; i < stored.rows.size(); ++i) {
    const SettingsRow& row = stored.rows[i];
    form.rows.push_back({Shown(row.server_name), Shown(row.user_name), Shown(row.database),
                         Shown(row.driver), "", row.trust_server_certificate});
    if (row.in_use && form.in_use == stored.rows.size()) form.in_use = i;
  }
  if (form.rows.empty()) {
    form.rows.emplace_back();
    form.in_use = 0;
  }
  return form;
}

config::SettingsState StateOf(const SettingsForm& form, std::size_t index,
                              const SettingsFile& stored) {
  const FormRow& row = form.rows.at(index);
  config::SettingsState state;
  state.StrServerName = row.server;
  state.StrUserName = row.user;
  state.StrDbase = row.database;
  if (!row.driver.empty()) state.StrDriver = row.driver;
  state.BlnTrustServerCertificate = row.trust_server_certificate;
  if (!row.password.empty()) {
    state.StrPassword = row.password;
  } else if (index < stored.rows.size() && stored.rows[index].password) {
    state.StrPassword = config::GetDecData(*stored.rows[index].password);
  }
  return state;
}

SettingsFile ApplyForm(const SettingsForm& form, const SettingsFile& stored,
                       const std::filesystem::path& settings_folder) {
  SettingsFile settings = stored;
  settings.rows.resize(form.rows.size());
  for (std::size_t i = 0; i < form.rows.size(); ++i) {
    const FormRow& row = form.rows[i];
    SettingsRow& out = settings.rows[i];
    const bool is_new = i >= stored.rows.size();
    const SettingsRow old = is_new ? SettingsRow{} : stored.rows[i];
    out.server_name = Edited(old.server_name, row.server);
    out.user_name = Edited(old.user_name, row.user);
    out.database = Edited(old.database, row.database);
    out.driver = Edited(old.driver, row.driver);
    if (out.driver) settings.has_driver = true;
    out.trust_server_certificate = row.trust_server_certificate;
    if (row.trust_server_certificate) settings.has_trust_server_certificate = true;
    out.in_use = i == form.in_use;
    if (!row.password.empty()) {
      try {
        out.password = config::GetEncData(row.password);
      } catch (const std::exception& e) {
        throw Error("In " + RowName(i) + ", the Password field: " + e.what() +
                    ". Change the Password field and Save again");
      }
    }
    // The values the row's driver cannot take, refused as the agent would refuse them; a row
    // the form left as stored is not judged here.
    const bool changed = is_new || out.server_name != old.server_name ||
                         out.user_name != old.user_name || out.database != old.database ||
                         out.driver != old.driver || !row.password.empty() || out.in_use;
    if (!changed) continue;
    // Only a value the driver would misread is refused: a database file that is not there yet
    // is what Test reports, not a reason to keep the settings from being saved.
    try {
      db::AccountingConnectionString(
          config::ConnectionSettingsOf(StateOf(form, i, stored), settings_folder));
    } catch (const std::exception& e) {
      const std::string what = e.what();
      if (what.rfind("the value of column ", 0) == 0) throw Error(InWindowWords(i, what));
    }
  }
  return settings;
}

// The checks' advice speaks of the command line and the table's columns; in the window the
// fields are changed where they are shown.
std::string InWindowAdvice(std::string text) {
  const std::pair<std::string_view, std::string_view> words[] = {
      {"correct that column with dravo-settings set", "change that field here, then Test again"},
      {"name an installed one with dravo-settings set --driver NAME",
       "choose an installed one in the ODBC driver field"},
      {"check ServerName, UserName, Password and Dbase (dravo-settings show / set)",
       "check the Server, Login, Password and Database fields"},
  };
  for (const auto& [command_line, window] : words)
    if (const std::size_t at = text.find(command_line); at != std::string::npos)
      text.replace(at, command_line.size(), window);
  return text;
}

std::vector<app::DoctorCheck> TestForm(const SettingsForm& form, std::size_t index,
                                       const SettingsFile& stored,
                                       const std::filesystem::path& settings_file,
                                       const std::string& ird_url, const std::string& ca_file,
                                       const app::DoctorServices& services) {
  std::vector<app::DoctorCheck> checks =
      app::CheckDatabase(StateOf(form, index, stored), settings_file.parent_path(), services);
  checks.push_back(app::CheckIrdAddress(ird_url, ca_file, kIrdTimeoutMs, services));
  for (app::DoctorCheck& check : checks) {
    check.what_to_do = InWindowAdvice(check.what_to_do);
    if (check.detail.rfind("the value of column ", 0) == 0)
      check.detail = InWindowWords(index, check.detail);
  }
  return checks;
}

std::string RowLabel(const SettingsForm& form, std::size_t index) {
  const FormRow& row = form.rows.at(index);
  std::string label = std::to_string(index + 1) + ": " +
                      (row.server.empty() ? "(no server)" : row.server) + " / " +
                      (row.database.empty() ? "(no database)" : row.database);
  if (index == form.in_use) label += " (in use)";
  return label;
}

std::optional<std::string> ChangedSinceRead(const std::filesystem::path& file,
                                            const SettingsFile& opened, bool existed,
                                            const std::string& store_password) {
  std::error_code error;
  const bool exists = std::filesystem::exists(file, error);
  const std::string name = Utf8FromPath(file);
  if (!exists && !existed) return std::nullopt;
  if (!exists)
    return name +
           " was removed since this window read it. Save would make it anew with only "
           "the window's rows.";
  if (!existed)
    return name +
           " was made by someone else since this window opened. Save would replace it "
           "and undo what it holds.";
  if (LoadSettings(file, store_password) == opened) return std::nullopt;
  return name +
         " was changed since this window read it (by dravo-settings set or another "
         "window): Save would undo that change.";
}

}  // namespace dravo::settings_tool
