#pragma once
// The choice among Microsoft's SQL Server ODBC drivers on Windows, apart from asking the
// driver manager so that it can be tested on every system.
#include <string>
#include <vector>

namespace dravo::db {

// The newest of "ODBC Driver 18 for SQL Server" and "ODBC Driver 17 for SQL Server" among
// `installed` (names compared without regard to case), else "SQL Server", the driver every
// Windows has.
std::string ChooseSqlServerDriver(const std::vector<std::string>& installed);

}  // namespace dravo::db
