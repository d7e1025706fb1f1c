// Linux: SQL Server is reached through FreeTDS (Debian's tdsodbc) unless the settings say
// otherwise.
#include "db/connection_string.h"

namespace dravo::db {

std::string DefaultSqlServerDriver() { return "FreeTDS"; }

}  // namespace dravo::db
