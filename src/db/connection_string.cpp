#include "db/connection_string.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text_codec.h"

namespace dravo::db {
namespace {

enum class DriverKind { SqlServer, FreeTds, PostgreSql, Sqlite };

bool Contains(std::string_view text, std::string_view part) {
  auto lower = [](unsigned char c) { return std::tolower(c); };
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

DriverKind KindOf(std::string_view driver) {
  if (Contains(driver, "SQLite")) return DriverKind::Sqlite;
  if (Contains(driver, "PostgreSQL") || Contains(driver, "psqlodbc")) return DriverKind::PostgreSql;
  if (Contains(driver, "FreeTDS") || Contains(driver, "tdsodbc")) return DriverKind::FreeTds;
  return DriverKind::SqlServer;
}

[[noreturn]] void Unusable(const std::string& column, const std::string& what) {
  throw Error("the value of column " + column + " of the active Settings row " + what +
              "; correct it in the settings store");
}

// ODBC's quoting: the value between braces with each "}" doubled, so that no ";" in it can
// end the attribute.
std::string Braced(const std::string& value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// One attribute "key=value", with the value quoted the way the driver reads it. Not every
// driver follows ODBC's quoting rule, so a value that the driver would read differently from
// what it says is refused.
std::string Attribute(DriverKind kind, const std::string& key, const std::string& value,
                      const std::string& column) {
  auto refuse_if = [&](std::string_view chars, const char* what) {
    if (value.find_first_of(chars) != std::string::npos) Unusable(column, what);
  };
  switch (kind) {
    case DriverKind::SqlServer:
      return key + "=" + Braced(value);
    case DriverKind::FreeTds:
      // FreeTDS strips the braces but keeps a doubled "}" as two.
      refuse_if("}", "contains \"}\", which the FreeTDS driver cannot take");
      return key + "={" + value + "}";
    case DriverKind::PostgreSql:
      // psqlODBC removes the braces only around the password.
      if (key == "PWD") return key + "=" + Braced(value);
      refuse_if(";{}", "contains \";\", \"{\" or \"}\", which the PostgreSQL driver cannot take");
      return key + "=" + value;
    case DriverKind::Sqlite:
      // sqliteodbc knows no braces at all.
      refuse_if(";{}", "contains \";\", \"{\" or \"}\", which the SQLite driver cannot take");
      return key + "=" + value;
  }
  return {};
}

struct ServerAddress {
  std::string host;
  std::string instance;  // SQL Server named instance, or empty
  std::string port;      // decimal digits, or empty for the driver's default
};

// ServerName is "host", "host\instance" or "host,port"; "." and "(local)" are this computer.
ServerAddress ParseServerName(const std::string& name, bool local_as_address) {
  ServerAddress address;
  std::string host = name;
  if (auto comma = name.rfind(','); comma != std::string::npos) {
    host = name.substr(0, comma);
    address.port = name.substr(comma + 1);
    const bool digits = !address.port.empty() && address.port.size() <= 5 &&
                        std::all_of(address.port.begin(), address.port.end(),
                                    [](unsigned char c) { return std::isdigit(c); });
    if (!digits || std::stoi(address.port) < 1 || std::stoi(address.port) > 65535)
      Unusable("ServerName", "has a port after \",\" that is not a number from 1 to 65535");
  } else if (auto slash = name.find('\\'); slash != std::string::npos) {
    host = name.substr(0, slash);
    address.instance = name.substr(slash + 1);
  }
  if (host == "." || host == "(local)") host = local_as_address ? "127.0.0.1" : "(local)";
  address.host = host;
  return address;
}

std::string SqlServerString(DriverKind kind, const ConnectionSettings& settings) {
  const bool freetds = kind == DriverKind::FreeTds;
  const ServerAddress address = ParseServerName(settings.server, freetds);
  std::string server = address.host;
  if (!address.instance.empty()) server += "\\" + address.instance;
  std::string out;
  if (freetds) {
    // FreeTDS takes the port as its own attribute and finds a named instance itself.
    out += ";" + Attribute(kind, "Server", server, "ServerName");
    if (!address.port.empty()) out += ";Port=" + address.port;
    // Without a fixed protocol version FreeTDS probes several, and a server that accepts the
    // connection but never answers then outlasts the login time-out. 7.4 serves SQL Server
    // 2012 and later; older servers answer with their own version.
    out += ";TDS_Version=7.4";
  } else {
    if (!address.port.empty()) server += "," + address.port;
    out += ";" + Attribute(kind, "Server", server, "ServerName");
  }
  out += ";" + Attribute(kind, "UID", settings.user, "UserName");
  out += ";" + Attribute(kind, "PWD", settings.password, "Password");
  out += ";" + Attribute(kind, "DATABASE", settings.database, "Dbase");
  // The session's program_name, so administrators (sp_who, Activity Monitor) and the agent
  // lock's holder query see which sessions are Dravo's.
  out += ";APP=Dravo";
  if (!freetds && settings.trust_server_certificate) out += ";TrustServerCertificate=yes";
  return out;
}

std::string PostgreSqlString(const ConnectionSettings& settings) {
  const DriverKind kind = DriverKind::PostgreSql;
  const ServerAddress address = ParseServerName(settings.server, true);
  if (!address.instance.empty())
    Unusable("ServerName", "names a SQL Server instance, which PostgreSQL does not have");
  std::string out = ";" + Attribute(kind, "Server", address.host, "ServerName");
  if (!address.port.empty()) out += ";Port=" + address.port;
  out += ";" + Attribute(kind, "Database", settings.database, "Dbase");
  out += ";" + Attribute(kind, "UID", settings.user, "UserName");
  out += ";" + Attribute(kind, "PWD", settings.password, "Password");
  // Booleans as booleans, not as the texts "1"/"0"; and no psqlODBC trace files in /tmp.
  out += ";BoolsAsChar=0;CommLog=0";
  // TCP keep-alive on the link: a server or route that vanished without closing it is noticed
  // within about a minute (30 s idle, then 3 probes 10 s apart; unacknowledged data gives up
  // after 60 s) instead of the system's two hours.
  return out + ";KeepaliveTime=30;KeepaliveInterval=10;pqopt={keepalives_count=3 " +
         "tcp_user_timeout=60000}";
}

// The values of the password keys of an ODBC connection string ("PWD", "Password"), so that
// a driver that echoes them in a message cannot leak them.
std::vector<std::string> SecretsIn(const std::string& connection_string) {
  std::vector<std::string> secrets;
  std::size_t i = 0;
  while (i < connection_string.size()) {
    std::size_t equals = connection_string.find('=', i);
    if (equals == std::string::npos) break;
    std::string key = connection_string.substr(i, equals - i);
    key.erase(0, key.find_first_not_of(' '));
    key.erase(key.find_last_not_of(' ') + 1);
    std::string value;
    i = equals + 1;
    if (i < connection_string.size() && connection_string[i] == '{') {
      for (++i; i < connection_string.size(); ++i) {
        if (connection_string[i] == '}') {
          if (i + 1 < connection_string.size() && connection_string[i + 1] == '}') {
            value += '}';
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          value += connection_string[i];
        }
      }
      i = std::min(connection_string.find(';', i), connection_string.size());
    } else {
      std::size_t end = std::min(connection_string.find(';', i), connection_string.size());
      value = connection_string.substr(i, end - i);
      i = end;
    }
    ++i;
    if (!value.empty() && (EqualsIgnoringCase(key, "pwd") || EqualsIgnoringCase(key, "password")))
      secrets.push_back(value);
  }
  return secrets;
}

std::string Replace(std::string message, const std::vector<std::string>& secrets) {
  auto stands_alone = [&](std::size_t at, std::size_t length) {
    auto word = [&](std::size_t i) { return std::isalnum(static_cast<unsigned char>(message[i])); };
    return (at == 0 || !word(at - 1)) && (at + length >= message.size() || !word(at + length));
  };
  for (const auto& secret : secrets) {
    std::size_t at = message.find(secret);
    while (at != std::string::npos) {
      std::size_t next = at + 1;
      if (secret.size() >= 4 || stands_alone(at, secret.size())) {
        message.replace(at, secret.size(), "****");
        next = at + 4;
      }
      at = message.find(secret, next);
    }
  }
  return message;
}

// The database file, relative to the settings store's folder; it must exist, as the driver
// would otherwise create an empty database wherever the program happens to run.
std::string SqliteString(const ConnectionSettings& settings) {
  std::filesystem::path file = PathFromUtf8(settings.database);
  // A name with a root is used as written: on Windows \data\books.db counts as relative (to the
  // current drive) but is not meant relative to the settings folder.
  if (file.root_path().empty() && !settings.settings_folder.empty())
    file = settings.settings_folder / file;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    throw Error("the SQLite database file " + Utf8FromPath(file) +
                " does not exist; check Dbase in the settings store (a relative name is taken "
                "from the folder of Settings.kbx)");
  return ";" + Attribute(DriverKind::Sqlite, "Database", Utf8FromPath(file), "Dbase") +
         ";NoCreat=1";
}

}  // namespace

std::string AccountingConnectionString(const ConnectionSettings& settings) {
  const std::string& driver = settings.driver;
  if (driver.empty()) throw Error("no ODBC driver is named for the accounting database");
  if (driver.find('}') != std::string::npos)
    Unusable("Driver", "contains \"}\", which no ODBC driver name has");
  const DriverKind kind = KindOf(driver);
  std::string out = "Driver={" + driver + "}";
  switch (kind) {
    case DriverKind::SqlServer:
    case DriverKind::FreeTds:
      return out + SqlServerString(kind, settings);
    case DriverKind::PostgreSql:
      return out + PostgreSqlString(settings);
    case DriverKind::Sqlite:
      return out + SqliteString(settings);
  }
  return out;
}

std::string HideSecrets(std::string message, const std::string& connection_string) {
  return Replace(std::move(message), SecretsIn(connection_string));
}

}  // namespace dravo::db
