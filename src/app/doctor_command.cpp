// dravo doctor: the checks of the whole set-up, in the order the agent depends on them. The
// map of this file:
//   Ok, Warning, Failed, Skipped ... one line of the report; helpers for durations and drivers
//   database checks ................ tables and columns, the IRD account, the lock triggers'
//                                     rights, the indexes, pending work, the other agent, client
//                                     times; CheckDatabase runs them on one settings row
//   CheckFolder, CheckIrdAddress ... folders that must be writable; the IRD address (TLS only)
//   CheckTimeZone .................. the clock's offset and what it does to the real-time flag
//   RunDoctorChecks ................ the settings store, then everything above, in order
//   DoctorReport, DoctorJson ....... the two forms of the result; the exit status; RunDoctor
#include "app/doctor_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/status_command.h"
#include "base/error.h"
#include "notify/delivery.h"
#include "notify/notify_address.h"
#include "base/text_codec.h"
#include "config/settings_table.h"
#include "db/agent_lock.h"
#include "db/connection_string.h"
#include "db/odbc_drivers.h"
#include "db/quillet_dao.h"
#include "db/setup_check.h"

namespace dravo::app {
namespace {

using Status = DoctorCheck::Status;

// A client time further ahead than this is no slip of two clocks but a wrong clock or zone.
constexpr std::int64_t kFutureToleranceSeconds = 5 * 60;
// Rows waiting longer than this are worth a warning (dravo status's default limit).
constexpr std::int64_t kPendingWarningSeconds = 10 * 60;
// 345 minutes, UTC+05:45, the offset CheckTimeZone compares the clock with.
constexpr int kNepalOffsetMinutes = 5 * 60 + 45;

// An Ok check has an empty what_to_do, which DoctorReport prints no advice line for and DoctorJson
// writes as null.
DoctorCheck Ok(std::string name, std::string detail) {
  return {std::move(name), Status::Ok, std::move(detail), ""};
}
DoctorCheck Warning(std::string name, std::string detail, std::string what_to_do) {
  return {std::move(name), Status::Warning, std::move(detail), std::move(what_to_do)};
}
DoctorCheck Failed(std::string name, std::string detail, std::string what_to_do) {
  return {std::move(name), Status::Failed, std::move(detail), std::move(what_to_do)};
}
// The reason is given as the failed step's name and follows the fixed prefix, for example "not
// checked: the ODBC driver".
DoctorCheck Skipped(std::string name, std::string because) {
  return {std::move(name), Status::Skipped, "not checked: " + std::move(because), ""};
}

// The separator goes between items only: {"a", "b"} gives "a, b", and an empty list gives "".
std::string Joined(const std::vector<std::string>& items, const char* separator = ", ") {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

std::string Lower(std::string text) {
  // Each byte is cast to unsigned char before tolower, since passing a negative char value to it
  // is undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "45 s", "12 min", "3 h 5 min", "2 d 4 h".
std::string Duration(std::int64_t seconds) {
  // Whole units, truncated: 3900 s gives minutes 65, hours 1, days 0 and so "1 h 5 min"; 187200 s
  // gives hours 52, days 2 and so "2 d 4 h".
  if (seconds < 60) return fmt::format("{} s", seconds);
  const std::int64_t minutes = seconds / 60, hours = minutes / 60, days = hours / 24;
  if (hours == 0) return fmt::format("{} min", minutes);
  if (days == 0) return fmt::format("{} h {} min", hours, minutes % 60);
  return fmt::format("{} d {} h", days, hours % 24);
}

// The Debian package or download that brings a driver, by the name the settings use.
std::string HowToInstall(const std::string& driver) {
  // Matched in this order on the lowercased name; a name that contains none of the three words
  // gets the advice for SQL Server's own driver.
  const std::string lower = Lower(driver);
  if (lower.find("postgres") != std::string::npos)
    return "install psqlODBC (Debian: apt-get install odbc-postgresql)";
  if (lower.find("sqlite") != std::string::npos)
    return "install sqliteodbc (Debian: apt-get install libsqliteodbc)";
  if (lower.find("freetds") != std::string::npos)
    return "install FreeTDS (Debian: apt-get install tdsodbc)";
  return "install Microsoft's ODBC Driver 18 for SQL Server";
}

// One Skipped entry per name, each with the same reason, so the report still lists every check it
// did not run.
std::vector<DoctorCheck> SkipAll(const std::vector<std::string>& names, const std::string& why) {
  std::vector<DoctorCheck> checks;
  for (const std::string& name : names) checks.push_back(Skipped(name, why));
  return checks;
}

// The checks that need an open connection, after the login (SQL Server adds its own).
const std::vector<std::string> kConnectedChecks = {
    "table SP",    "table SR",      "table Master", "table URLAccount",
    "IRD account", "lock triggers", "table rights", "other triggers",
    "indexes",     "pending work",  "client times", "other agent"};

// Failed checks that the agent works despite: it runs, only less well.
bool AgentWorksDespite(const DoctorCheck& check) { return check.name == "client times"; }

// Microsoft's driver from version 18 on, which encrypts and checks the server's certificate
// unless told otherwise: "ODBC Driver 18 for SQL Server" and later.
bool EncryptsByDefault(const std::string& driver) {
  // Reads the digits that follow "odbc driver ": "ODBC Driver 18 for SQL Server" gives 18 and
  // true, while Driver 17 gives false. A name without that prefix, without "sql server", or
  // without digits after the prefix (version 0) gives false.
  const std::string lower = Lower(driver);
  const std::string prefix = "odbc driver ";
  const std::size_t at = lower.find(prefix);
  if (at == std::string::npos || lower.find("sql server") == std::string::npos) return false;
  int version = 0;
  for (std::size_t i = at + prefix.size();
       i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i])); ++i)
    version = version * 10 + (lower[i] - '0');
  return version >= 18;
}

// FreeTDS names count as SQL Server drivers here, so they too get the encryption check.
bool IsSqlServerDriver(const std::string& driver) {
  const std::string lower = Lower(driver);
  return lower.find("sql server") != std::string::npos ||
         lower.find("freetds") != std::string::npos || lower.find("tdsodbc") != std::string::npos;
}

// How the link to SQL Server is protected, by the driver the settings name.
DoctorCheck CheckEncryption(const db::ConnectionSettings& settings) {
  const char* name = "encryption";
  const std::string driver = "\"" + settings.driver + "\"";
  const std::string lower = Lower(settings.driver);
  // FreeTDS is handled first, so its names never reach the version test below.
  if (lower.find("freetds") != std::string::npos || lower.find("tdsodbc") != std::string::npos)
    return Ok(name, driver +
                        " encrypts as its freetds.conf says (by default when the server asks) and "
                        "checks the server's certificate only when freetds.conf names a CA file");
  if (!EncryptsByDefault(settings.driver))
    return Ok(name, driver +
                        " encrypts only when the server demands it, and then checks no "
                        "certificate unless told to");
  // Reached only by a driver that encrypts by default; TrustServerCertificate then turns the
  // result into a warning.
  if (settings.trust_server_certificate)
    return Warning(name,
                   driver +
                       " encrypts the link, but the settings trust the server's certificate "
                       "unchecked (TrustServerCertificate)",
                   "a machine between this computer and the server could pose as the server: "
                   "give the server a certificate this computer trusts, then dravo-settings set "
                   "--trust-server-certificate no");
  return Ok(name, driver + " encrypts the link and checks the server's certificate");
}

// What to do when the login failed, by what the driver said.
std::string LoginAdvice(const std::string& message) {
  // A plain substring match on the lowercased message: any mention of certificate, ssl or tls
  // selects the TLS advice, and every other message gets the advice about the login values.
  const std::string lower = Lower(message);
  const bool certificate = lower.find("certificate") != std::string::npos ||
                           lower.find("ssl") != std::string::npos ||
                           lower.find("tls") != std::string::npos;
  if (certificate)
    return "the driver encrypts and checks the server's certificate (ODBC Driver 18 does by "
           "default), and the certificate or the handshake failed: install on the server a "
           "certificate this computer trusts (or trust the server's CA here); or, accepting that "
           "a machine between could pose as the server, dravo-settings set "
           "--trust-server-certificate yes. SQL Server 2008 R2 without its TLS 1.2 updates "
           "cannot finish the handshake with Driver 18: install them, or name \"ODBC Driver 17 "
           "for SQL Server\" with dravo-settings set --driver";
  return "check ServerName, UserName, Password and Dbase (dravo-settings show / set), and that "
         "the server runs and lets this computer in";
}

void CheckTables(db::Connection& connection, std::vector<DoctorCheck>& checks) {
  // One check per table the shape reader returns; a missing table, missing columns and unusable
  // column types each fail that table alone.
  for (const db::TableShape& shape : db::ReadTableShapes(connection)) {
    const std::string name = "table " + shape.table;
    if (!shape.exists) {
      checks.push_back(Failed(name,
                              "table " + shape.table +
                                  " does not exist (or the login "
                                  "may not see it)",
                              "create it as schema/ shows for this database, or connect to the "
                              "accounting system's database"));
    } else if (!shape.missing.empty() || !shape.unusable.empty()) {
      std::string detail;
      // Missing columns come first and unusable types follow after "; ", so a table with both
      // problems gets a single line.
      if (!shape.missing.empty()) detail = shape.table + " lacks " + Joined(shape.missing);
      if (!shape.unusable.empty())
        detail +=
            (detail.empty() ? "" : "; ") + std::string("unusable type: ") + Joined(shape.unusable);
      checks.push_back(Failed(name, detail,
                              "add or change these columns as schema/ shows (the agent reads or "
                              "writes each of them)"));
    } else {
      checks.push_back(Ok(name, "every column the agent reads or writes is there"));
    }
  }
}

// LoadURL's rules: the first row, UName and Password not Null. Empty texts are allowed by
// the agent but match no staged row, so they count as failures here.
DoctorCheck CheckAccount(db::QuilletDao& dao) {
  const char* name = "IRD account";
  const std::string insert =
      "insert the IRD user name and password: INSERT INTO URLAccount (UName, Password) "
      "VALUES ('user', 'password')";
  try {
    // LoadURL throws when the first row or its values are unusable; that message becomes the
    // detail.
    config::LoadURL(dao);
  } catch (const std::exception& e) {
    return Failed(name, e.what(), "give the first row of URLAccount a UName and a Password");
  }
  // Both empty is named apart from an empty user alone. An empty password with a user present
  // passes, and the password is never printed.
  if (dao.StrURLUser.empty() && dao.StrURLPassword.empty())
    return Failed(name, "URLAccount has no account, so the agent selects no rows", insert);
  if (dao.StrURLUser.empty())
    return Failed(name, "the first row of URLAccount has an empty UName", insert);
  return Ok(name, "user " + dao.StrURLUser + " (password not shown)");
}

DoctorCheck CheckLockRights(db::Connection& connection) {
  const char* name = "lock triggers";
  std::vector<std::string> problems;
  // Each distinct reason is kept once, in the order it first appears, and all of them become the
  // advice.
  for (const db::LockRight& right : db::ReadLockRights(connection))
    if (!right.allowed &&
        std::find(problems.begin(), problems.end(), right.why_not) == problems.end())
      problems.push_back(right.why_not);
  if (problems.empty()) return Ok(name, "the login may add and remove TR_SP, TR_SR and TR_Master");
  return Failed(name, "the login may not add and remove the lock triggers", Joined(problems, "; "));
}

DoctorCheck CheckTableRights(db::Connection& connection) {
  const char* name = "table rights";
  // SQLite returns Ok without running a query.
  if (connection.dialect() == db::Dialect::Sqlite)
    return Ok(name, "SQLite has no rights per table (the file's are under lock triggers)");
  std::vector<std::string> lacking, grants;
  for (const db::TableRight& right : db::ReadTableRights(connection)) {
    if (right.lacking.empty()) continue;
    // Lacking {"SELECT", "UPDATE"} on SP gives "SELECT and UPDATE on SP" here and "GRANT SELECT,
    // UPDATE ON SP TO the login" below.
    lacking.push_back(Joined(right.lacking, " and ") + " on " + right.table);
    grants.push_back("GRANT " + Joined(right.lacking) + " ON " + right.table + " TO the login");
  }
  if (lacking.empty())
    return Ok(name,
              "the login may read SP, SR, Master and URLAccount and update SP, SR and "
              "Master");
  return Failed(name, "the login lacks " + Joined(lacking, "; "),
                Joined(grants, "; ") + " (the agent reads the rows and writes their outcome)");
}

DoctorCheck CheckOtherTriggers(db::Connection& connection) {
  const char* name = "other triggers";
  const std::vector<db::OtherTrigger> triggers = db::ReadOtherTriggers(connection);
  // Any trigger found gives at least a warning; only the advice differs below.
  if (triggers.empty()) return Ok(name, "no trigger on SP, SR or Master besides the lock's");
  std::vector<std::string> found, writing;
  for (const db::OtherTrigger& trigger : triggers) {
    std::string line = trigger.name + " on " + trigger.table;
    if (trigger.disabled) line += " (disabled)";
    if (!trigger.definition_read)
      line +=
          ": its text is hidden (encrypted, or no VIEW DEFINITION right), whether it writes "
          "SP, SR or Master is unknown";
    else if (trigger.writes.empty())
      line += ": writes none of the other two tables";
    else
      line += ": writes " + Joined(trigger.writes);
    found.push_back(line);
    // A trigger counts as writing when it is enabled and either writes a table or has a text that
    // could not be read. A disabled trigger never counts.
    if (!trigger.disabled && (!trigger.writes.empty() || !trigger.definition_read))
      writing.push_back(trigger.name);
  }
  if (writing.empty())
    return Warning(name, Joined(found, "; "),
                   "nothing, as long as they write none of SP, SR and Master: they also fire on "
                   "each of the agent's write-backs");
  return Warning(name, Joined(found, "; "),
                 "a write into a table the agent keeps locked is rolled back together with the "
                 "write-back that fired it (SQL Server error 3609), so the row stays pending: "
                 "have " +
                     Joined(writing) +
                     " leave the agent's write-backs alone (on SQL Server, IF APP_NAME() = "
                     "'Dravo' RETURN at its start), or ask the accounting program's vendor");
}

DoctorCheck CheckIndexes(db::Connection& connection) {
  const char* name = "indexes";
  const std::vector<db::MissingIndex> missing = db::MissingRecommendedIndexes(connection);
  if (missing.empty()) return Ok(name, "the recommended indexes exist");
  std::vector<std::string> which, statements, too_wide;
  bool pending_rows = false;
  // Indexes whose key would be too wide are reported apart, and no statement to create them is
  // offered.
  for (const db::MissingIndex& index : missing) {
    which.push_back(index.table + " (" + index.columns + ")");
    // A single missing index on the pending rows is enough to switch the detail to the text about
    // the poll.
    pending_rows = pending_rows || index.pending_rows;
    if (index.too_wide.empty())
      statements.push_back(index.statement);
    else
      too_wide.push_back("the key of the index on " + index.table + " (" + index.columns +
                         ") would be " + index.too_wide);
  }
  std::vector<std::string> what;
  if (!statements.empty())
    what.push_back("run, as a login that may alter the tables (from " +
                   missing.front().schema_file + "): " + Joined(statements, " "));
  if (!too_wide.empty())
    what.push_back("do not create " + Joined(too_wide, "; ") +
                   ": rows whose key exceeds the limit could no longer be written, also by the "
                   "accounting program; narrow those columns to what they hold, or do without "
                   "the index");
  return Warning(name,
                 "missing: " + Joined(which, "; ") + "; the agent works, but " +
                     (pending_rows ? "each poll for pending rows reads the whole table"
                                   : "each re-read and write-back of a document reads the whole "
                                     "table"),
                 Joined(what, "; "));
}

// What only SQL Server tells: the database's collation, the server's version, and whether the
// login may see other sessions.
void CheckSqlServer(db::Connection& connection, std::vector<DoctorCheck>& checks) {
  const db::SqlServerFacts facts = db::ReadSqlServerFacts(connection);
  // Pushes its three checks directly into the list instead of returning one.
  if (facts.case_sensitive)
    checks.push_back(Failed(
        "collation",
        "the database's collation " + facts.collation +
            " tells upper from lower case, so names spelt otherwise than the tables have them "
            "(username for UserName) are not found and the agent's statements fail",
        "use a case-insensitive collation (..._CI_AS), as the accounting program installs its "
        "database: ALTER DATABASE ... COLLATE, after a backup and with its vendor's consent"));
  else
    checks.push_back(Ok("collation", facts.collation + " (names match without regard to case)"));
  // Below 10.50: 10.0 warns, while 10.50 and 11.0 pass.
  if (facts.major < 10 || (facts.major == 10 && facts.minor < 50))
    checks.push_back(Warning("server version",
                             "SQL Server " + facts.version + ", older than 2008 R2 (10.50)",
                             "the agent's statements are written for SQL Server 2008 R2 and "
                             "later: upgrade the server"));
  else
    checks.push_back(Ok("server version", "SQL Server " + facts.version + " (2008 R2 or later)"));
  if (facts.view_server_state)
    checks.push_back(Ok("session view",
                        "the login may see other sessions (VIEW SERVER "
                        "STATE): a second agent names the one that works"));
  else
    checks.push_back(Warning("session view",
                             "the login may not see other sessions (VIEW SERVER STATE): a second "
                             "agent waits without naming the one that works",
                             "GRANT VIEW SERVER STATE TO the login (in master), if the "
                             "administrators allow it; one agent per database holds without it"));
}

DoctorCheck CheckPending(const AccountStatus& status) {
  const char* name = "pending work";
  std::string detail = fmt::format("{} bill(s) and {} return(s) pending", status.bills.pending,
                                   status.returns.pending);
  // -1 stands for no pending row with an age; any value that is present is 0 or more and replaces
  // it.
  std::int64_t oldest = -1;
  for (const DocumentStatus* s : {&status.bills, &status.returns})
    if (s->oldest_pending_seconds && *s->oldest_pending_seconds > oldest)
      oldest = *s->oldest_pending_seconds;
  if (oldest >= 0) detail += ", the oldest made " + Duration(oldest) + " ago";
  std::vector<std::string> ambiguous;
  for (const auto& [table, s] : {std::pair{"SP", &status.bills}, std::pair{"SR", &status.returns}})
    for (const DocumentStatus::AmbiguousRows& a : s->ambiguous)
      ambiguous.push_back(
          fmt::format("{} {} (voucher {}, {} rows)", table, a.number, a.voucher, a.rows));
  // Ambiguous rows take precedence over the age warning; both return before the Ok.
  if (!ambiguous.empty())
    return Warning(
        name, detail + "; rows that cannot be told apart, never posted: " + Joined(ambiguous, ", "),
        "give each of those rows its own voucher, or remove the copy, in the "
        "accounting system (dravo status lists them)");
  // Over 600 s: an oldest row made 900 s ago warns with "15 min", while exactly 600 s passes.
  if (oldest > kPendingWarningSeconds)
    return Warning(name, detail,
                   "nothing is posting them: start the agent (and see dravo status and its log)");
  return Ok(name, detail);
}

// Whether a Dravo agent works on this database and account now: informational, since doctor is
// as often run beside a running agent as before the first start. Takes no lock.
DoctorCheck CheckOtherAgent(const db::QuilletDao& dao) {
  // Probes the lock held for this connection and user; both outcomes are Ok, since a running agent
  // is no fault.
  const db::AgentLockHolder holder = db::ProbeAgentLock(*dao.ConDatabase, dao.StrURLUser);
  if (!holder.held)
    return Ok("other agent", "no Dravo agent works on this database and account now");
  return Ok("other agent", "a Dravo agent works on this database and account" +
                               (holder.who.empty() ? std::string() : ": " + holder.who) +
                               "; a second one would wait for it");
}

DoctorCheck CheckClientTimes(const AccountStatus& status) {
  const char* name = "client times";
  std::optional<std::int64_t> ahead;
  // Takes the largest lead over bills and returns; a value that is absent does not count.
  for (const DocumentStatus* s : {&status.bills, &status.returns})
    if (s->newest_client_ahead_seconds && (!ahead || *s->newest_client_ahead_seconds > *ahead))
      ahead = s->newest_client_ahead_seconds;
  if (!ahead) return Ok(name, "no staged row has a DateTimeClient yet");
  // Over 300 s fails: 400 s ahead gives "6 min". A lead of exactly 300 s, or a client time behind
  // the clock, passes.
  if (*ahead > kFutureToleranceSeconds)
    return Failed(name,
                  "the newest staged DateTimeClient is " + Duration(*ahead) +
                      " ahead of this computer's clock",
                  "set the clock and time zone of the accounting system's computer and of this "
                  "one alike (Nepal, +05:45): a client time in the future counts every posting as "
                  "real time");
  return Ok(name, "the newest staged DateTimeClient is not ahead of this computer's clock");
}

std::string OffsetText(int minutes) {
  // 345 gives "+05:45", -210 gives "-03:30", and 0 gives "+00:00".
  const char sign = minutes < 0 ? '-' : '+';
  const int magnitude = minutes < 0 ? -minutes : minutes;
  return fmt::format("{}{:02}:{:02}", sign, magnitude / 60, magnitude % 60);
}

DoctorCheck CheckFolder(const std::string& name, const std::filesystem::path& folder,
                        const std::string& what, const DoctorServices& services) {
  const std::string path = Utf8FromPath(folder);
  std::error_code error;
  // The error_code form of is_directory does not throw, so an unreadable path is reported the same
  // way as a missing one.
  if (!std::filesystem::is_directory(folder, error))
    return Failed(name, path + " does not exist", "create it, or give another folder for " + what);
  // Whether the folder may be written is decided by the service, so a test can answer it without
  // touching the disk.
  if (!services.may_write(folder))
    return Failed(name, path + " may not be written by this user",
                  "give the user that runs the agent the right to write it, or another folder "
                  "for " +
                      what);
  return Ok(name, path + " can be written");
}

}  // namespace

// The checks run in the order each one needs the last: settings values, ODBC driver, login, then
// the connected checks. Each early return marks the checks not run as skipped, naming the step
// that failed, so the list always names every check.
std::vector<DoctorCheck> CheckDatabase(const config::SettingsState& row,
                                       const std::filesystem::path& settings_folder,
                                       const DoctorServices& services) {
  std::vector<DoctorCheck> checks;
  auto skip = [&](const std::vector<std::string>& names, const std::string& why) {
    for (DoctorCheck& check : SkipAll(names, why)) checks.push_back(std::move(check));
  };
  // The checks that remain after the driver: the login and every connected check.
  std::vector<std::string> after_driver = {"database login"};
  after_driver.insert(after_driver.end(), kConnectedChecks.begin(), kConnectedChecks.end());

  // The values the driver can take, and the driver itself.
  const db::ConnectionSettings settings = config::ConnectionSettingsOf(row, settings_folder);
  std::string connection_string;
  try {
    // Building the connection string validates the row's values; a throw here fails "settings
    // values".
    connection_string = db::AccountingConnectionString(settings);
  } catch (const std::exception& e) {
    checks.push_back(
        Failed("settings values", e.what(), "correct that column with dravo-settings set"));
    skip({"ODBC driver"}, "the settings' values");
    skip(after_driver, "the settings' values");
    return checks;
  }
  checks.push_back(
      Ok("settings values", "database " + row.StrDbase + " on " + row.StrServerName + ", login " +
                                (row.StrUserName.empty() ? "(none)" : row.StrUserName)));
  try {
    // The driver list comes from the service and can throw. The catch below treats that as a
    // missing driver manager, and it also covers CheckEncryption.
    const std::vector<std::string> installed = services.installed_drivers();
    if (!db::IsDriverInstalled(settings.driver, installed)) {
      checks.push_back(Failed(
          "ODBC driver",
          "the driver \"" + settings.driver + "\" is not installed (installed: " +
              (installed.empty() ? std::string("none") : Joined(installed)) + ")",
          HowToInstall(settings.driver) + ", or name an installed one with dravo-settings set "
                                          "--driver NAME"));
      skip(after_driver, "the ODBC driver");
      return checks;
    }
    checks.push_back(Ok("ODBC driver", "\"" + settings.driver + "\" is installed"));
    if (IsSqlServerDriver(settings.driver)) checks.push_back(CheckEncryption(settings));
  } catch (const std::exception& e) {
    checks.push_back(Failed("ODBC driver", e.what(), "install the ODBC driver manager"));
    skip(after_driver, "the ODBC driver");
    return checks;
  }

  // The DAO holds the connection the factory creates; every check below reads through it.
  db::QuilletDao dao;
  try {
    dao.ConDatabase = services.connections.Create();
    dao.ConDatabase->Open(connection_string);
    checks.push_back(Ok("database login", "answers: " + db::ServerProduct(*dao.ConDatabase)));
  } catch (const std::exception& e) {
    checks.push_back(Failed("database login", e.what(), LoginAdvice(e.what())));
    skip(kConnectedChecks, "the database login");
    return checks;
  }

  // Each check that follows stands on its own: a failing query is that check's failure.
  auto guarded = [&](const std::string& name, auto check) {
    try {
      check();
    } catch (const std::exception& e) {
      checks.push_back(Failed(name, e.what(), "see the message; the database refused the query"));
    }
  };
  // One "tables" failure stands in for all the table checks when the shapes cannot be read; any
  // table checks pushed before the throw stay in the list.
  guarded("tables", [&] { CheckTables(*dao.ConDatabase, checks); });
  checks.push_back(CheckAccount(dao));
  guarded("lock triggers", [&] { checks.push_back(CheckLockRights(*dao.ConDatabase)); });
  guarded("table rights", [&] { checks.push_back(CheckTableRights(*dao.ConDatabase)); });
  guarded("other triggers", [&] { checks.push_back(CheckOtherTriggers(*dao.ConDatabase)); });
  guarded("indexes", [&] { checks.push_back(CheckIndexes(*dao.ConDatabase)); });
  if (dao.ConDatabase->dialect() == db::Dialect::SqlServer)
    guarded("server", [&] { CheckSqlServer(*dao.ConDatabase, checks); });
  // The account check's outcome is read back from the list: the remaining checks need the user and
  // password that LoadURL put into the DAO.
  bool account = false;
  for (const DoctorCheck& check : checks)
    if (check.name == "IRD account") account = check.status == Status::Ok;
  if (!account) {
    skip({"pending work", "client times", "other agent"}, "the IRD account");
    return checks;
  }
  try {
    // One status read serves two checks. If it throws, the failure is recorded as pending work's
    // and client times is skipped, but the other agent is still probed.
    const AccountStatus status = ReadStatus(dao, services.clock.Now());
    checks.push_back(CheckPending(status));
    checks.push_back(CheckClientTimes(status));
  } catch (const std::exception& e) {
    checks.push_back(Failed("pending work", e.what(), "see the tables' checks above"));
    checks.push_back(Skipped("client times", "the pending work"));
  }
  guarded("other agent", [&] { checks.push_back(CheckOtherAgent(dao)); });
  return checks;
}

DoctorCheck CheckIrdAddress(const std::string& ird_url, const std::string& ca_file, long timeout_ms,
                            const DoctorServices& services) {
  const char* name = "IRD address";
  using Failure = platform::TlsProbeResult::Failure;
  // The probe connects and performs the handshake; its failure kind chooses the message, and None
  // falls through to the checks of a completed probe.
  const platform::TlsProbeResult probe = services.probe(ird_url, ca_file, timeout_ms);
  const std::string trust = ca_file.empty() ? "the system's trusted CAs" : "the CA file " + ca_file;
  switch (probe.failure) {
    case Failure::None:
      break;
    case Failure::Address:
      return Failed(name, ird_url + " is no usable address: " + probe.message,
                    "give the IRD interface's https address with --ird-url");
    case Failure::Resolve:
      return Failed(name, "the host of " + ird_url + " does not resolve: " + probe.message,
                    "check the address and this computer's DNS settings");
    case Failure::Connect:
      return Failed(name, "no connection to " + ird_url + ": " + probe.message,
                    "check the network, a firewall or proxy between here and the IRD");
    case Failure::Handshake:
      return Failed(name, "the TLS handshake with " + ird_url + " failed: " + probe.message,
                    "check that the address is the IRD interface's and that nothing on the way "
                    "intercepts TLS");
    case Failure::Certificate:
      return Failed(
          name,
          "the certificate of " + ird_url + " is not trusted with " + trust + ": " + probe.message,
          ca_file.empty() ? "update this computer's trusted CAs (and its clock), or give "
                            "the CA with --ca-file"
                          : "give the CA that signed the IRD's certificate with --ca-file");
  }
  const std::string at = probe.address.empty() ? "" : " (" + probe.address + ")";
  const std::string sent = probe.head_request_sent
                               ? "one HEAD / without a body sent, its answer not read"
                               : "no request sent";
  // An http address passes the probe without TLS, and that gives a warning here rather than Ok.
  if (!probe.tls)
    return Warning(name, ird_url + at + " answers over plain HTTP; nothing to check for TLS",
                   "use the IRD's https address in production");
  return Ok(name, ird_url + at + ": TLS handshake done with " + trust +
                      ", certificate valid for the host" +
                      (probe.valid_until.empty() ? "" : " until " + probe.valid_until) + "; " +
                      sent);
}

DoctorCheck CheckNotifyAddress(const std::string& url, const DoctorServices& services) {
  // The address is a secret: the check names it, and quotes what failed, by its host alone.
  const std::string shown = notify::ShownAddress(url);
  const std::string name = "notification address " + shown;
  const platform::HttpOptions http = notify::NotifyHttpOptions();
  // Uses the notifier's own connect timeout and the system's CAs; no CA file applies.
  const platform::TlsProbeResult probe = services.probe(url, "", http.connect_timeout_ms);
  const std::string why = notify::Scrubbed(probe.message, url);
  using Failure = platform::TlsProbeResult::Failure;
  switch (probe.failure) {
    case Failure::None:
      break;
    case Failure::Address:
      return Failed(name, "no usable address: " + why, "give the receiver's https address");
    case Failure::Resolve:
      return Failed(name, "the host does not resolve: " + why,
                    "check the address and this computer's DNS settings");
    case Failure::Connect:
      return Failed(name, "no connection: " + why,
                    "check the network, a firewall or proxy between here and the receiver");
    case Failure::Handshake:
    // A handshake failure and a certificate failure share one message.
    case Failure::Certificate:
      return Failed(name, "the TLS handshake failed with the system's trusted CAs: " + why,
                    "check the address; update this computer's trusted CAs and its clock");
  }
  const std::string at = probe.address.empty() ? "" : " (" + probe.address + ")";
  // Unlike the IRD address, plain HTTP passes here.
  if (!probe.tls) return Ok(name, "reachable over plain HTTP on this computer" + at);
  return Ok(name,
            "TLS handshake done" + at + " with the system's trusted CAs" +
                (probe.valid_until.empty() ? "" : ", certificate until " + probe.valid_until) +
                "; nothing sent (try dravo notify-test)");
}

DoctorCheck CheckTimeZone(int utc_offset_minutes) {
  const char* name = "time zone";
  const std::string offset = "UTC" + OffsetText(utc_offset_minutes);
  if (utc_offset_minutes == kNepalOffsetMinutes) return Ok(name, offset + ", Nepal's");
  // A positive difference means the clock is behind: UTC+05:30 gives 345 - 330 = 15, reported as
  // "15 min behind". UTC+06:00 gives -15, reported as "15 min ahead of".
  const int difference = kNepalOffsetMinutes - utc_offset_minutes;
  return Warning(name,
                 offset + ", not Nepal's (+05:45): this clock reads " +
                     Duration(difference < 0 ? -difference * 60 : difference * 60) +
                     (difference > 0 ? " behind" : " ahead of") + " Nepal's time",
                 difference > 0
                     ? "set the time zone to Nepal's; else every bill made in Nepal's time is "
                       "ahead of this clock and counts as real time"
                     : "set the time zone to Nepal's; else no bill made in Nepal's time counts "
                       "as real time");
}

std::vector<DoctorCheck> RunDoctorChecks(const Options& options, const config::SettingsStore& store,
                                         const DoctorServices& services) {
  std::vector<DoctorCheck> checks;
  const std::string file = Utf8FromPath(store.file());
  std::vector<std::string> database_checks = {"settings values", "ODBC driver", "database login"};
  database_checks.insert(database_checks.end(), kConnectedChecks.begin(), kConnectedChecks.end());

  config::SettingsState row;
  std::string why_not;
  try {
    const RecordSet rs = store.ReadSettings();
    // The active row is read before the count is judged; with no active row the database checks
    // are skipped anyway.
    const int active = config::CountActiveRows(rs);
    config::ReadActiveRow(rs, row);
    if (active == 0) {
      checks.push_back(Failed("settings store", file + " opens, but no row is marked Using",
                              "mark one with dravo-settings set " +
                                  Utf8FromPath(store.file().filename()) + " --use N"));
      why_not = "the settings store";
    } else if (active > 1) {
      checks.push_back(Warning("settings store",
                               fmt::format("{} opens; {} rows are marked Using, the agent takes "
                                           "the first the store returns",
                                           file, active),
                               "leave one marked with dravo-settings set --use N"));
    } else {
      checks.push_back(Ok("settings store", file + " opens; one row in use"));
    }
  } catch (const std::exception& e) {
    checks.push_back(Failed("settings store", e.what(),
                            "give the right file with --settings, create it with dravo-settings "
                            "create, or set DRAVO_SETTINGS_PASSWORD to its password"));
    why_not = "the settings store";
  }
  if (why_not.empty()) {
    // Relative settings values are resolved against the settings store's folder.
    for (DoctorCheck& check : CheckDatabase(row, store.file().parent_path(), services))
      checks.push_back(std::move(check));
  } else {
    for (DoctorCheck& check : SkipAll(database_checks, why_not)) checks.push_back(std::move(check));
  }
  // The IRD address, the notification addresses, the time zone and the folders do not depend on
  // the settings store and always run.
  checks.push_back(
      CheckIrdAddress(options.ird_url, options.ca_file, options.connect_timeout_ms, services));
  for (const std::string& url : options.notify.urls)
    checks.push_back(CheckNotifyAddress(url, services));
  checks.push_back(CheckTimeZone(services.clock.Now().utc_offset_minutes));
  // The agent's own folder: the settings store's, "." for a store named without a folder.
  checks.push_back(CheckFolder("state folder", StateFolder(options),
                               "the answer journal (--state-dir)", services));
  // A log file named without a folder is checked in ".", the current directory.
  if (!options.log_file.empty())
    checks.push_back(CheckFolder("log folder",
                                 options.log_file.parent_path().empty()
                                     ? std::filesystem::path(".")
                                     : options.log_file.parent_path(),
                                 "the log (--log-file)", services));
  if (!options.status_file.empty())
    checks.push_back(CheckFolder("status folder",
                                 options.status_file.parent_path().empty()
                                     ? std::filesystem::path(".")
                                     : options.status_file.parent_path(),
                                 "the status file (--status-file)", services));
  return checks;
}

std::string DoctorReport(const std::string& settings, const std::vector<DoctorCheck>& checks) {
  std::string out = "Dravo doctor: " + settings + "\n\n";
  int failed = 0, warnings = 0;
  for (const DoctorCheck& check : checks) {
    const char* mark = "ok";
    switch (check.status) {
      case Status::Ok:
        break;
      case Status::Warning:
        mark = "warning";
        ++warnings;
        break;
      case Status::Failed:
        mark = "FAILED";
        ++failed;
        break;
      case Status::Skipped:
        mark = "--";
        break;
    }
    // The mark is padded to 8 and the name to 17, so the advice below, indented by 26 spaces (8 +
    // 1 + 17), starts under the detail.
    out += fmt::format("{:<8} {:<17} {}\n", mark, check.name, check.detail);
    if (!check.what_to_do.empty())
      out += fmt::format("{:<26} what to do: {}\n", "", check.what_to_do);
  }
  out += "\n";
  // A failure blocks unless AgentWorksDespite excuses it; only "client times" is excused, so a
  // report whose only failure is client times gets the second summary.
  const bool blocking = std::any_of(checks.begin(), checks.end(), [](const DoctorCheck& check) {
    return check.status == Status::Failed && !AgentWorksDespite(check);
  });
  if (blocking)
    out += fmt::format(
        "{} check(s) failed, {} warning(s): the agent will not work until the failed "
        "checks are fixed.\n",
        failed, warnings);
  else if (failed > 0)
    out += fmt::format(
        "{} check(s) failed, {} warning(s): the agent works, but fix the failures, since what "
        "it reports is wrong until then.\n",
        failed, warnings);
  else if (warnings > 0)
    out += fmt::format("No check failed; {} warning(s).\n", warnings);
  else
    out += "Every check passed.\n";
  return out;
}

std::string DoctorJson(const std::string& settings, const std::vector<DoctorCheck>& checks) {
  // ordered_json keeps the keys in the order they are written, so each check's object keeps its
  // order.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  bool failed = false, warned = false;
  for (const DoctorCheck& check : checks) {
    const char* status = "ok";
    switch (check.status) {
      case Status::Ok:
        break;
      case Status::Warning:
        status = "warning";
        warned = true;
        break;
      case Status::Failed:
        status = "failed";
        failed = true;
        break;
      case Status::Skipped:
        status = "skipped";
        break;
    }
    list.push_back(
        {{"check", check.name},
         {"status", status},
         {"detail", check.detail},
         {"what_to_do", check.what_to_do.empty() ? nlohmann::ordered_json(nullptr)
                                                 : nlohmann::ordered_json(check.what_to_do)}});
  }
  // The overall result: failed if any check failed, otherwise warning if any check warned,
  // otherwise ok.
  const nlohmann::ordered_json json = {{"settings", settings},
                                       {"result", failed   ? "failed"
                                                  : warned ? "warning"
                                                           : "ok"},
                                       {"checks", list}};
  // The replace handler puts a replacement character for invalid UTF-8 in messages from drivers or
  // servers instead of throwing; -1 writes everything on one line.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Any failed check gives 1, "client times" included, even though the report says the agent works
// despite it.
int DoctorExitCode(const std::vector<DoctorCheck>& checks) {
  for (const DoctorCheck& check : checks)
    if (check.status == Status::Failed) return 1;
  return 0;
}

int RunDoctor(const Options& options, const config::SettingsStore& store,
              const DoctorServices& services, std::ostream& out, std::ostream& err) {
  const std::string settings = Utf8FromPath(store.file());
  try {
    const std::vector<DoctorCheck> checks = RunDoctorChecks(options, store, services);
    // Exactly one of the two forms is written; only the JSON form gets a trailing newline added
    // here, since the report ends with its own.
    out << (options.doctor.json ? DoctorJson(settings, checks) + "\n"
                                : DoctorReport(settings, checks));
    out.flush();
    return DoctorExitCode(checks);
  } catch (const std::exception& e) {
    err << "dravo doctor: could not run the checks for " << settings << ": " << e.what() << "\n";
    return 2;
  }
}

}  // namespace dravo::app
