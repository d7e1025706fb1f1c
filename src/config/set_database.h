#pragma once
// Connecting the program to its accounting database: the active row of the settings store,
// the stored-text code of its password, the shared connection and the IRD account.
#include <filesystem>
#include <optional>
#include <string>

#include "config/settings_store.h"
#include "db/connection.h"
#include "db/connection_string.h"
#include "db/quillet_dao.h"

namespace dravo::config {

// The values of the active settings row after the Null defaults, and whether the database is
// set. Owned by MainForm; written only by SetDatabase.
struct SettingsState {
  std::string StrServerName;
  std::string StrUserName;
  std::string StrPassword;  // decoded; never logged or shown
  std::string StrDbase;
  std::optional<std::string> StrDriver;    // the optional Driver column
  bool BlnTrustServerCertificate = false;  // the optional TrustServerCertificate column
  bool BlnDatabaseSet = false;
};

// Reads the active row of the settings store, decodes the password, replaces dao.ConDatabase
// with a new connection from `connections`, opens it, loads the IRD account and sets
// BlnDatabaseSet. Catches nothing: a failure leaves the state reached so far and throws
// dravo::Error.
void SetDatabase(SettingsState& state, db::QuilletDao& dao, const SettingsStore& store,
                 db::ConnectionFactory& connections);

// The number of rows of the table Settings (as the settings store returns it) whose Using is
// true. Throws dravo::Error when the column Using is missing or not a yes/no column.
int CountActiveRows(RecordSet rs);

// Fills the text variables of `state` from the first row whose Using is true, after the Null
// defaults, the password decoded; BlnDatabaseSet is left alone. False, with `state` unchanged,
// when no row is in use. Throws dravo::Error naming a missing column.
bool ReadActiveRow(RecordSet rs, SettingsState& state);

// Loads the IRD account (first row of URLAccount) into dao.StrURLUser / dao.StrURLPassword.
void LoadURL(db::QuilletDao& dao);

// The connection settings of the state: the Driver column when it names one, else the
// system's SQL Server driver; a relative SQLite file is found in `settings_folder`; the server's
// certificate trusted only when the row says so.
db::ConnectionSettings ConnectionSettingsOf(const SettingsState& state,
                                            const std::filesystem::path& settings_folder);

}  // namespace dravo::config
