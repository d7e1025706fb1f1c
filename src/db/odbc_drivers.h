#pragma once
// The ODBC drivers installed on this computer, as the driver manager lists them (unixODBC's
// odbcinst.ini; on Windows the ODBC Drivers key of the registry).
#include <string>
#include <string_view>
#include <vector>

namespace dravo::db {

// The drivers' names in the driver manager's order. Throws dravo::Error when the driver
// manager cannot be asked.
std::vector<std::string> InstalledOdbcDrivers();

// Whether `driver` is among `installed`, compared as the driver manager compares names
// (without regard to case).
bool IsDriverInstalled(std::string_view driver, const std::vector<std::string>& installed);

}  // namespace dravo::db
