#pragma once
// The command line of the dravo program.
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravo::app {

// dravo status
struct StatusOptions {
  bool json = false;
  std::chrono::seconds max_pending_age{600};
};

// dravo retry
struct RetryOptions {
  std::vector<std::string> codes;  // as given; checked by the command
  bool bills = false;              // neither flag: both tables
  bool returns = false;
  std::optional<std::string> invoice;   // one bill's invoice number / one return's reference
  std::optional<std::int64_t> voucher;  // one row's Voucher_No
  bool dry_run = false;
};

// dravo doctor
struct DoctorOptions {
  bool json = false;
};

// dravo report
struct ReportOptions {
  std::string from, to;  // "yyyy-mm-dd" as given (checked by the command); empty: no bound
  bool json = false;
  bool csv = false;
};

// dravo check
struct CheckOptions {
  bool bills = false;  // neither flag: both tables
  bool returns = false;
  std::optional<std::string> invoice;  // one bill's invoice number / one return's reference
  bool rejected = false;               // rows answered 104 or 105 instead of pending ones
};

// Notifications to a person (--notify); also what dravo notify-test sends to.
struct NotifyOptions {
  std::vector<std::string> urls;  // secrets: shown only by scheme and host
  bool text = false;              // --notify-format text: the readable line alone
  std::chrono::seconds max_pending_age{600};
  std::chrono::seconds ird_unreachable{300};
  std::chrono::seconds database_unreachable{300};
  std::chrono::seconds other_agent{600};
  std::chrono::seconds write_back_waiting{300};
  std::optional<int> daily_minute;  // --notify-daily HH:MM as minutes after midnight
};

// What the command line asks for: the agent (no subcommand), an operator's command, or the
// registration of a Windows service.
enum class Command {
  Agent,
  Status,
  Retry,
  Doctor,
  Report,
  Check,
  NotifyTest,
  InstallService,
  UninstallService
};

struct Options {
  Command command = Command::Agent;
  StatusOptions status;
  RetryOptions retry;
  DoctorOptions doctor;
  ReportOptions report;
  CheckOptions check;
  NotifyOptions notify;
  std::filesystem::path status_file;  // the agent's status file; empty: none

  std::filesystem::path settings;  // Settings.kbx; default: beside the executable
  std::string ird_url;             // base address of the IRD interface, no trailing "/"
  std::string ca_file;             // empty: the system's trust store
  long connect_timeout_ms = 10000;
  long timeout_ms = 60000;
  // How long a statement waits for a table lock the accounting program holds, and how long any
  // database call may take before the connection is given up.
  long lock_wait_ms = 200;
  long db_timeout_s = 30;
  bool connection_reuse = true;  // keep the connection to the IRD interface across postings
  bool headless = false;
  bool once = false;
  bool assume_online = false;
  bool service = false;             // --service: started by the service manager as its service
  std::filesystem::path log_file;   // empty: standard error only
  long log_max_size_mb = 10;        // the log file is rotated when it would pass this size
  long log_files = 5;               // ... keeping at most this many files, the current one too
  std::filesystem::path state_dir;  // the answer journal's folder; default: Settings.kbx's

  // --install-service / --uninstall-service: the instance's name ("" for the service Dravo
  // itself), and the agent options given with it, as given, which the service is to run with.
  std::string service_instance;
  bool settings_given = false;
  std::vector<std::string> service_options;
};

// The folder of the agent's records (answer journal, posting ledgers): `state_dir` when
// given, else the settings store's folder.
std::filesystem::path StateFolder(const Options& options);
// The answer journal's file there.
std::filesystem::path JournalFile(const Options& options);

// Parses the command line. Returns the options, or the exit code when the program should
// end at once (--help, --version, or a usage error, whose message has been printed).
struct ParsedOptions {
  std::optional<Options> options;
  int exit_code = 0;
};
ParsedOptions ParseOptions(int argc, const char* const* argv);

}  // namespace dravo::app
