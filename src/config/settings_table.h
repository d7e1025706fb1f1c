#pragma once
// The table Settings of the settings store, described once for the agent and dravo-settings:
// its name, its columns in the order dravo-settings writes them, and what the agent makes of
// a Null in each.
#include <array>
#include <string_view>

namespace dravo::config {

inline constexpr std::string_view kSettingsTable = "Settings";

struct SettingsColumn {
  std::string_view name;
  bool yes_no;                 // a yes/no column; every other column holds text
  bool optional;               // the table may lack it
  std::string_view when_null;  // what the agent uses for a Null text
};

inline constexpr SettingsColumn kServerName{"ServerName", false, false, "."};
inline constexpr SettingsColumn kUserName{"UserName", false, false, ""};
inline constexpr SettingsColumn kPassword{"Password", false, false, ""};  // in the stored-text code
inline constexpr SettingsColumn kDbase{"Dbase", false, false, "TDATA"};
inline constexpr SettingsColumn kUsing{"Using", true, false, ""};    // the row in use
inline constexpr SettingsColumn kDriver{"Driver", false, true, ""};  // Null or empty: the default
// Yes: accept the SQL Server's certificate without checking it (Microsoft's drivers encrypt and
// check by default; a server with a self-signed certificate needs this). The operator's choice.
inline constexpr SettingsColumn kTrustServerCertificate{"TrustServerCertificate", true, true, ""};

inline constexpr std::array<SettingsColumn, 7> kSettingsColumns = {
    kServerName, kUserName, kPassword, kDbase, kUsing, kDriver, kTrustServerCertificate};

}  // namespace dravo::config
