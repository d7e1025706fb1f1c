#pragma once
// The command line of the dravo program.
#include <chrono>
#include <filesystem>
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
  std::optional<std::string> invoice;  // one bill's invoice number / one return's reference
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

// What the command line asks for: the agent (no subcommand), an operator's command, or the
// registration of a Windows service.
enum class Command {
  Agent,
  Status,
  Retry,
  Doctor,
  Report,
  Check,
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
  std::filesystem::path status_file;  // the agent's status file; empty: none

  std::filesystem::path settings;  // Settings.kbx; default: beside the executable
  std::string ird_url;             // base address of the IRD interface, no trailing "/"
  std::string ca_file;             // empty: the system's trust store
  long connect_timeout_ms = 10000;
  long timeout_ms = 60000;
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
