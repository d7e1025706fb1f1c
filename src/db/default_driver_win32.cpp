// Windows: the newest of Microsoft's SQL Server drivers that is installed, asked of the driver
// manager; every Windows has the old "SQL Server" driver.
#include "db/odbc_api.h"

#include <string>
#include <vector>

#include "base/text_codec.h"
#include "db/connection_string.h"
#include "db/sql_server_driver.h"

namespace dravo::db {
namespace {

// The names of the installed ODBC drivers; empty when the driver manager cannot be asked.
std::vector<std::string> InstalledDrivers() {
  std::vector<std::string> drivers;
  SQLHENV environment = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) return drivers;
  SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLWCHAR name[512];
  SQLWCHAR attributes[2048];
  SQLSMALLINT name_length = 0, attributes_length = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDriversW(environment, direction, name, std::size(name), &name_length,
                                   attributes, std::size(attributes), &attributes_length))) {
    const auto* text = reinterpret_cast<const char16_t*>(name);
    drivers.push_back(Utf16ToUtf8(
        std::u16string_view(text, std::char_traits<char16_t>::length(text)), Malformed::Replace));
    direction = SQL_FETCH_NEXT;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, environment);
  return drivers;
}

}  // namespace

std::string DefaultSqlServerDriver() { return ChooseSqlServerDriver(InstalledDrivers()); }

}  // namespace dravo::db
