#pragma once
// dravo doctor: checks the whole set-up the agent depends on, one line per check, in the order
// the agent meets them: the settings store, the ODBC driver, the database login, the tables and
// their columns, the IRD account, the right to add and remove the lock triggers, the
// recommended indexes, the pending work, the IRD address (resolution and TLS handshake, no
// request sent), the clocks and the folders the agent writes.
//
// It reads only: no statement that changes anything runs, no trigger is created, nothing is
// posted, and no request line or body reaches the IRD interface. The database login uses a
// short time-out.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/options.h"
#include "config/set_database.h"
#include "config/settings_store.h"
#include "db/connection.h"
#include "platform/clock.h"
#include "platform/tls_probe.h"

namespace dravo::app {

struct DoctorCheck {
  enum class Status { Ok, Warning, Failed, Skipped };  // Skipped: an earlier check failed
  std::string name;  // "settings store", "ODBC driver", "table SP", ...
  Status status = Status::Ok;
  std::string detail;      // what was found, or what is wrong
  std::string what_to_do;  // for a warning or a failure; empty otherwise
};

// What the checks need from outside. References must outlive the checks.
struct DoctorServices {
  db::ConnectionFactory& connections;  // opened with a short login time-out
  const platform::Clock& clock;
  // The installed ODBC drivers, the look at the IRD address and whether a path may be
  // written: the system's in the program, doubles in tests.
  std::function<std::vector<std::string>()> installed_drivers;
  std::function<platform::TlsProbeResult(const std::string& url, const std::string& ca_file,
                                         long timeout_ms)>
      probe;
  std::function<bool(const std::filesystem::path&)> may_write;
};

// The database's checks on the values of one settings row (driver, login, tables, IRD account,
// lock rights, indexes, pending work, client times), as dravo doctor and the settings window's
// Test make them. `settings_folder` is where a relative SQLite file is found.
std::vector<DoctorCheck> CheckDatabase(const config::SettingsState& row,
                                       const std::filesystem::path& settings_folder,
                                       const DoctorServices& services);
// The IRD address: resolution, connection, and for https the TLS handshake with the trust of
// `ca_file` (empty: the system's).
DoctorCheck CheckIrdAddress(const std::string& ird_url, const std::string& ca_file, long timeout_ms,
                            const DoctorServices& services);
// The computer's time zone and what another one does to the real-time flag.
// A notification address (--notify): resolved, connected and, for https, the TLS handshake
// done with the system's CAs; nothing is sent. Named by its scheme and host only.
DoctorCheck CheckNotifyAddress(const std::string& url, const DoctorServices& services);
DoctorCheck CheckTimeZone(int utc_offset_minutes);

// Every check for the agent's options, in order.
std::vector<DoctorCheck> RunDoctorChecks(const Options& options, const config::SettingsStore& store,
                                         const DoctorServices& services);

// One line per check ("ok", "warning", "FAILED", "--" for skipped), the what-to-do under each
// warning and failure, and a closing line.
std::string DoctorReport(const std::string& settings, const std::vector<DoctorCheck>& checks);
// The same as one JSON object: settings, result ("ok", "warning" or "failed") and checks, an
// array of {check, status, detail, what_to_do (null when none)}.
std::string DoctorJson(const std::string& settings, const std::vector<DoctorCheck>& checks);

// 0 when no check failed (warnings allowed), 1 when one did.
int DoctorExitCode(const std::vector<DoctorCheck>& checks);

// Runs the command and prints to `out`; 2 when it could not run at all (`err` says why).
int RunDoctor(const Options& options, const config::SettingsStore& store,
              const DoctorServices& services, std::ostream& out, std::ostream& err);

}  // namespace dravo::app
