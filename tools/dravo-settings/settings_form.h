#pragma once
// The settings window's form: the rows of a settings store as the window edits them, and the
// way back to the file. A password is never shown back: the form's password field starts empty,
// and an empty field keeps the stored password.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/doctor_command.h"
#include "config/set_database.h"
#include "settings_file.h"

namespace dravo::settings_tool {

struct FormRow {
  std::string server, user, database, driver;
  std::string password;  // as typed; empty keeps the stored one
  bool trust_server_certificate = false;
};

struct SettingsForm {
  std::vector<FormRow> rows;
  std::size_t in_use = 0;  // rows.size() when no row is in use
};

// The form of a file's rows; every password field empty. A file without rows gives one empty
// row, in use, so that a new store can be filled in.
SettingsForm FormOf(const SettingsFile& stored);

// The file the form describes: the stored rows with the form's values (a row added in the form
// is new; a field left as shown keeps its stored value, an emptied one becomes Null), the
// password re-encoded only where one was typed. The Driver column is added when a row names a
// driver, TrustServerCertificate when a row has it checked. Throws dravo::Error naming the row
// and column of a value the store cannot carry or the row's ODBC driver cannot take
// (`settings_folder`: where a relative SQLite file is found).
SettingsFile ApplyForm(const SettingsForm& form, const SettingsFile& stored,
                       const std::filesystem::path& settings_folder);

// The values of form row `index` as the agent would use them (the stored password when none
// was typed), for the checks of Test.
config::SettingsState StateOf(const SettingsForm& form, std::size_t index,
                              const SettingsFile& stored);

// Test: the database checks on form row `index` and the check of the IRD address, without
// saving anything and without posting. `settings_file` locates a relative SQLite file.
std::vector<app::DoctorCheck> TestForm(const SettingsForm& form, std::size_t index,
                                       const SettingsFile& stored,
                                       const std::filesystem::path& settings_file,
                                       const std::string& ird_url, const std::string& ca_file,
                                       const app::DoctorServices& services);

// Save's guard: the window must not overwrite a store that someone else (dravo-settings set,
// another window) changed since the window read it, which would silently undo that change.
// `opened` is what the window read (an empty file when there was none: `existed` false). Reads
// `file` again and returns nullopt when it still holds the same, else a message that says what
// happened and what to do. Throws dravo::Error when the file exists but cannot be read.
std::optional<std::string> ChangedSinceRead(const std::filesystem::path& file,
                                            const SettingsFile& opened, bool existed,
                                            const std::string& store_password);

// The label of a row in the window's list: "1: SERVER / DATABASE (in use)".
std::string RowLabel(const SettingsForm& form, std::size_t index);

}  // namespace dravo::settings_tool
