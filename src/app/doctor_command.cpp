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
constexpr int kNepalOffsetMinutes = 5 * 60 + 45;

DoctorCheck Ok(std::string name, std::string detail) {
  return {std::move(name), Status::Ok, std::move(detail), ""};
}
DoctorCheck Warning(std::string name, std::string detail, std::string what_to_do) {
  return {std::move(name), Status::Warning, std::move(detail), std::move(what_to_do)};
}
DoctorCheck Failed(std::string name, std::string detail, std::string what_to_do) {
  return {std::move(name), Status::Failed, std::move(detail), std::move(what_to_do)};
}
DoctorCheck Skipped(std::string name, std::string because) {
  return {std::move(name), Status::Skipped, "not checked: " + std::move(because), ""};
}

std::string Joined(const std::vector<std::string>& items, const char* separator = ", ") {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

// "45 s", "12 min", "3 h 5 min", "2 d 4 h".
std::string Duration(std::int64_t seconds) {
  if (seconds < 60) return fmt::format("{} s", seconds);
  const std::int64_t minutes = seconds / 60, hours = minutes / 60, days = hours / 24;
  if (hours == 0) return fmt::format("{} min", minutes);
  if (days == 0) return fmt::format("{} h {} min", hours, minutes % 60);
  return fmt::format("{} d {} h", days, hours % 24);
}

// The Debian package or download that brings a driver, by the name the settings use.
std::string HowToInstall(const std::string& driver) {
  std::string lower = driver;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("postgres") != std::string::npos)
    return "install psqlODBC (Debian: apt-get install odbc-postgresql)";
  if (lower.find("sqlite") != std::string::npos)
    return "install sqliteodbc (Debian: apt-get install libsqliteodbc)";
  if (lower.find("freetds") != std::string::npos)
    return "install FreeTDS (Debian: apt-get install tdsodbc)";
  return "install Microsoft's ODBC Driver 18 for SQL Server";
}

std::vector<DoctorCheck> SkipAll(const std::vector<std::string>& names, const std::string& why) {
  std::vector<DoctorCheck> checks;
  for (const std::string& name : names) checks.push_back(Skipped(name, why));
  return checks;
}

// The checks that need an open connection, after the login.
const std::vector<std::string> kConnectedChecks = {
    "table SP",      "table SR", "table Master", "table URLAccount", "IRD account",
    "lock triggers", "indexes",  "pending work", "client times",     "other agent"};

void CheckTables(db::Connection& connection, std::vector<DoctorCheck>& checks) {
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
    config::LoadURL(dao);
  } catch (const std::exception& e) {
    return Failed(name, e.what(), "give the first row of URLAccount a UName and a Password");
  }
  if (dao.StrURLUser.empty() && dao.StrURLPassword.empty())
    return Failed(name, "URLAccount has no account, so the agent selects no rows", insert);
  if (dao.StrURLUser.empty())
    return Failed(name, "the first row of URLAccount has an empty UName", insert);
  return Ok(name, "user " + dao.StrURLUser + " (password not shown)");
}

DoctorCheck CheckLockRights(db::Connection& connection) {
  const char* name = "lock triggers";
  std::vector<std::string> problems;
  for (const db::LockRight& right : db::ReadLockRights(connection))
    if (!right.allowed &&
        std::find(problems.begin(), problems.end(), right.why_not) == problems.end())
      problems.push_back(right.why_not);
  if (problems.empty()) return Ok(name, "the login may add and remove TR_SP, TR_SR and TR_Master");
  return Failed(name, "the login may not add and remove the lock triggers", Joined(problems, "; "));
}

DoctorCheck CheckIndexes(db::Connection& connection) {
  const char* name = "indexes";
  const std::vector<db::MissingIndex> missing = db::MissingRecommendedIndexes(connection);
  if (missing.empty()) return Ok(name, "the recommended indexes exist");
  std::vector<std::string> which, statements;
  for (const db::MissingIndex& index : missing) {
    which.push_back(index.table + " (" + index.columns + ")");
    statements.push_back(index.statement);
  }
  return Failed(name, "missing: " + Joined(which, "; "),
                "run, as a login that may alter the tables (from " + missing.front().schema_file +
                    "): " + Joined(statements, " "));
}

DoctorCheck CheckPending(const AccountStatus& status) {
  const char* name = "pending work";
  std::string detail = fmt::format("{} bill(s) and {} return(s) pending", status.bills.pending,
                                   status.returns.pending);
  std::int64_t oldest = -1;
  for (const DocumentStatus* s : {&status.bills, &status.returns})
    if (s->oldest_pending_seconds && *s->oldest_pending_seconds > oldest)
      oldest = *s->oldest_pending_seconds;
  if (oldest >= 0) detail += ", the oldest made " + Duration(oldest) + " ago";
  if (oldest > kPendingWarningSeconds)
    return Warning(name, detail,
                   "nothing is posting them: start the agent (and see dravo status and its log)");
  return Ok(name, detail);
}

// Whether a Dravo agent works on this database and account now: informational, since doctor is
// as often run beside a running agent as before the first start. Takes no lock.
DoctorCheck CheckOtherAgent(const db::QuilletDao& dao) {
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
  for (const DocumentStatus* s : {&status.bills, &status.returns})
    if (s->newest_client_ahead_seconds && (!ahead || *s->newest_client_ahead_seconds > *ahead))
      ahead = s->newest_client_ahead_seconds;
  if (!ahead) return Ok(name, "no staged row has a DateTimeClient yet");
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
  const char sign = minutes < 0 ? '-' : '+';
  const int magnitude = minutes < 0 ? -minutes : minutes;
  return fmt::format("{}{:02}:{:02}", sign, magnitude / 60, magnitude % 60);
}

DoctorCheck CheckFolder(const std::string& name, const std::filesystem::path& folder,
                        const std::string& what, const DoctorServices& services) {
  const std::string path = Utf8FromPath(folder);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
    return Failed(name, path + " does not exist", "create it, or give another folder for " + what);
  if (!services.may_write(folder))
    return Failed(name, path + " may not be written by this user",
                  "give the user that runs the agent the right to write it, or another folder "
                  "for " +
                      what);
  return Ok(name, path + " can be written");
}

}  // namespace

std::vector<DoctorCheck> CheckDatabase(const config::SettingsState& row,
                                       const std::filesystem::path& settings_folder,
                                       const DoctorServices& services) {
  std::vector<DoctorCheck> checks;
  auto skip = [&](const std::vector<std::string>& names, const std::string& why) {
    for (DoctorCheck& check : SkipAll(names, why)) checks.push_back(std::move(check));
  };
  std::vector<std::string> after_driver = {"database login"};
  after_driver.insert(after_driver.end(), kConnectedChecks.begin(), kConnectedChecks.end());

  // The values the driver can take, and the driver itself.
  const db::ConnectionSettings settings = config::ConnectionSettingsOf(row, settings_folder);
  std::string connection_string;
  try {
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
  } catch (const std::exception& e) {
    checks.push_back(Failed("ODBC driver", e.what(), "install the ODBC driver manager"));
    skip(after_driver, "the ODBC driver");
    return checks;
  }

  db::QuilletDao dao;
  try {
    dao.ConDatabase = services.connections.Create();
    dao.ConDatabase->Open(connection_string);
    checks.push_back(Ok("database login", "answers: " + db::ServerProduct(*dao.ConDatabase)));
  } catch (const std::exception& e) {
    checks.push_back(Failed("database login", e.what(),
                            "check ServerName, UserName, Password and Dbase (dravo-settings "
                            "show / set), and that the server runs and lets this computer in"));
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
  guarded("tables", [&] { CheckTables(*dao.ConDatabase, checks); });
  checks.push_back(CheckAccount(dao));
  guarded("lock triggers", [&] { checks.push_back(CheckLockRights(*dao.ConDatabase)); });
  guarded("indexes", [&] { checks.push_back(CheckIndexes(*dao.ConDatabase)); });
  bool account = false;
  for (const DoctorCheck& check : checks)
    if (check.name == "IRD account") account = check.status == Status::Ok;
  if (!account) {
    skip({"pending work", "client times", "other agent"}, "the IRD account");
    return checks;
  }
  try {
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
  if (!probe.tls)
    return Warning(name, ird_url + at + " answers over plain HTTP; nothing to check for TLS",
                   "use the IRD's https address in production");
  return Ok(name, ird_url + at + ": TLS handshake done with " + trust +
                      ", certificate valid for the host" +
                      (probe.valid_until.empty() ? "" : " until " + probe.valid_until) + "; " +
                      sent);
}

DoctorCheck CheckTimeZone(int utc_offset_minutes) {
  const char* name = "time zone";
  const std::string offset = "UTC" + OffsetText(utc_offset_minutes);
  if (utc_offset_minutes == kNepalOffsetMinutes) return Ok(name, offset + ", Nepal's");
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
    for (DoctorCheck& check : CheckDatabase(row, store.file().parent_path(), services))
      checks.push_back(std::move(check));
  } else {
    for (DoctorCheck& check : SkipAll(database_checks, why_not)) checks.push_back(std::move(check));
  }
  checks.push_back(
      CheckIrdAddress(options.ird_url, options.ca_file, options.connect_timeout_ms, services));
  checks.push_back(CheckTimeZone(services.clock.Now().utc_offset_minutes));
  checks.push_back(CheckFolder(
      "state folder", options.state_dir.empty() ? store.file().parent_path() : options.state_dir,
      "the answer journal (--state-dir)", services));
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
    out += fmt::format("{:<8} {:<17} {}\n", mark, check.name, check.detail);
    if (!check.what_to_do.empty())
      out += fmt::format("{:<26} what to do: {}\n", "", check.what_to_do);
  }
  out += "\n";
  if (failed > 0)
    out += fmt::format(
        "{} check(s) failed, {} warning(s): the agent will not work until the failed "
        "checks are fixed.\n",
        failed, warnings);
  else if (warnings > 0)
    out += fmt::format("No check failed; {} warning(s).\n", warnings);
  else
    out += "Every check passed.\n";
  return out;
}

std::string DoctorJson(const std::string& settings, const std::vector<DoctorCheck>& checks) {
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
  const nlohmann::ordered_json json = {{"settings", settings},
                                       {"result", failed   ? "failed"
                                                  : warned ? "warning"
                                                           : "ok"},
                                       {"checks", list}};
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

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
