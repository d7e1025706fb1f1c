#pragma once
// ODBC connection strings for the accounting database, and keeping their passwords out of
// messages.
#include <filesystem>
#include <string>

namespace dravo::db {

// What a connection to the accounting database is made of, as the settings store names it.
struct ConnectionSettings {
  std::string driver;    // the ODBC driver's name (Driver); never empty here
  std::string server;    // ServerName: "host", "host\instance" or "host,port"; "." and
                         // "(local)" are this computer
  std::string user;      // UserName
  std::string password;  // Password, already decoded; never logged or shown
  std::string database;  // Dbase: the database name, or the file for SQLite
  // Where a relative SQLite database file is found: the folder of the settings store.
  std::filesystem::path settings_folder;
  // Accept the SQL Server's certificate unchecked (TrustServerCertificate=yes for Microsoft's
  // drivers, which encrypt by default since Driver 18). Only when the settings say so.
  bool trust_server_certificate = false;
};

// The connection string for the driver named in `settings`. SQL Server drivers take
// Server/UID/PWD/DATABASE (FreeTDS with Port and TDS_Version 7.4), PostgreSQL drivers
// Server/Port/Database/UID/PWD with BoolsAsChar=0, CommLog=0 and TCP keep-alive (30 s idle, 3
// probes 10 s apart), a driver whose name contains "SQLite" Database (a relative file taken from
// settings_folder; a file that does not exist is an error naming it, and the driver is told never
// to create one); Microsoft's drivers also TrustServerCertificate=yes when the settings ask for it
// (FreeTDS checks no certificate unless its own configuration says so). Values are quoted the way
// each driver reads them (ODBC braces with "}" doubled where the driver follows that rule), so no
// value can add or change an attribute; a value the driver would misread throws dravo::Error naming
// the settings column (ServerName, UserName, Password, Dbase, Driver), never showing the value.
std::string AccountingConnectionString(const ConnectionSettings& settings);

// The SQL Server driver used when the settings name none: FreeTDS on Linux; on Windows the
// newest installed of Microsoft's drivers, else the "SQL Server" driver every Windows has.
std::string DefaultSqlServerDriver();

// `message` with every password value of `connection_string` (keys PWD and Password, plain
// or brace-quoted with "}}" for "}") replaced by "****". A password shorter than four
// characters is replaced only where it stands alone, so ordinary words survive.
std::string HideSecrets(std::string message, const std::string& connection_string);

}  // namespace dravo::db
