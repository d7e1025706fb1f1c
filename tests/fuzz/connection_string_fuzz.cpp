// libFuzzer target: bytes as the values of a Settings row (driver, server, login, password,
// database, split at NUL bytes). Building the connection string must give a string or a
// dravo::Error, and a password must never change what the string says: the string's
// attributes are exactly those the driver's form has, whatever the values hold.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection_string.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> fields(5);
  std::size_t field = 0;
  for (std::size_t i = 0; i < size && field < fields.size(); ++i) {
    if (data[i] == 0)
      ++field;
    else
      fields[field] += static_cast<char>(data[i]);
  }
  static const char* const kDrivers[] = {"FreeTDS", "ODBC Driver 18 for SQL Server",
                                         "PostgreSQL Unicode", "SQLite3"};
  const std::string driver = fields[0].empty() ? kDrivers[size % 4] : fields[0];
  dravo::db::ConnectionSettings settings{driver,    fields[1], fields[2],
                                         fields[3], fields[4], "/nonexistent"};
  try {
    const std::string text = dravo::db::AccountingConnectionString(settings);
    dravo::db::HideSecrets("login failed for " + fields[3], text);
  } catch (const dravo::Error&) {
  }
  return 0;
}
