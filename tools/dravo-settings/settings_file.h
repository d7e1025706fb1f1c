#pragma once
// The Settings table of a settings store as dravo-settings edits it: reading it, writing it
// anew (to a temporary file renamed over the old one), and showing it with passwords masked.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dravo::settings_tool {

struct SettingsRow {
  std::optional<std::string> server_name, user_name, database, driver;
  std::optional<std::string> password;  // as stored: in the stored-text code
  bool in_use = false;
  bool trust_server_certificate = false;
  bool operator==(const SettingsRow&) const = default;
};

struct SettingsFile {
  std::vector<SettingsRow> rows;
  bool has_driver = false;                    // whether the table has the optional Driver column
  bool has_trust_server_certificate = false;  // ... and TrustServerCertificate
  // The file's other user objects (tables, queries, forms...), e.g. "query \"Totals\"";
  // rewriting the file would lose them.
  std::vector<std::string> other_objects;
  bool operator==(const SettingsFile&) const = default;
};

// Reads table Settings and notes the file's other user objects. Throws dravo::Error when the
// file cannot be read or its table has columns this tool would lose on rewriting.
SettingsFile LoadSettings(const std::filesystem::path& file, const std::string& store_password);

// Throws dravo::Error naming them when `settings` came from a file that holds user objects
// besides table Settings, which rewriting the file would lose.
void RefuseToLoseOtherObjects(const std::filesystem::path& file, const SettingsFile& settings);

// Writes a new settings store at `file` through a temporary file in the same folder, so a
// failure leaves the old file as it was. The new file keeps the old one's rights (POSIX: mode,
// owner and group; Windows: its access list); a file made new is readable by its owner only
// (POSIX 0600; on Windows it gets its folder's rights). Throws dravo::Error naming the file.
void SaveSettings(const std::filesystem::path& file, const std::string& store_password,
                  const SettingsFile& settings);

// Every row, numbered from 1; Null shown as "(Null)", a password as "****".
std::string FormatSettings(const std::filesystem::path& file, const SettingsFile& settings);

}  // namespace dravo::settings_tool
