#include "app/program.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

#include "app/check_command.h"
#include "app/logging.h"
#include "app/main_form.h"
#include "app/options.h"
#include "app/report_command.h"
#include "app/retry_command.h"
#include "app/status_command.h"
#include "app/status_file.h"
#include "base/error.h"
#include "base/text_codec.h"
#include "config/settings_store.h"
#include "db/odbc_connection.h"
#include "ird/posting_ledger.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/connectivity.h"
#include "platform/console_status_view.h"
#include "platform/durable_file.h"
#include "platform/http_transport.h"
#include "platform/jet_file_reader.h"
#include "platform/process_id.h"
#include "platform/shutdown_signal.h"
#include "platform/status_window.h"

namespace dravo::app {
namespace {

constexpr std::chrono::milliseconds kTimerInterval{100};

// For machines whose only network is loopback (sandboxes, test containers).
class AssumedOnline : public platform::Connectivity {
 public:
  bool IsConnected() override { return true; }
};

std::unique_ptr<platform::StatusView> MakeStatusView(bool headless) {
  if (!headless) {
    if (auto window = platform::OpenStatusWindow()) return window;
    spdlog::info("no display; running headless");
  }
  return std::make_unique<platform::ConsoleStatusView>();
}

// Where the journal's file cannot be had, answers are kept for this run only: a write-back
// that fails is still retried without posting again, but not after a restart.
class JournalInMemory : public platform::DurableFile {
 public:
  std::string Read() override { return text_; }
  void Append(std::string_view text, bool) override { text_ += text; }
  void Replace(std::string_view text) override { text_ = text; }

 private:
  std::string text_;
};

// Another agent on the same journal would post the same bills: that ends the program.
std::unique_ptr<platform::DurableFile> OpenJournal(const Options& options) {
  try {
    return platform::OpenDurableFile(JournalFile(options));
  } catch (const platform::FileInUse&) {
    throw;
  } catch (const Error& e) {
    spdlog::error("the answer journal cannot be kept on disk ({}); answers are kept for this run "
                  "only. Give a writable folder with --state-dir", e.what());
    return std::make_unique<JournalInMemory>();
  }
}

int RunOnce(const TickResult& result) {
  if (result.outcome != TickResult::Outcome::Worked) {
    spdlog::error("the cycle did not do its work: {}", result.reason);
    return 1;
  }
  spdlog::info("one cycle done: {} bill(s) and {} return(s) handed to the uploads", result.bills,
               result.returns);
  return 0;
}

int Run(const Options& options) {
  SetUpLogging(options.log_file);
  spdlog::info("dravo {} starting: settings {}, IRD interface {}", DRAVO_VERSION,
               Utf8FromPath(options.settings), options.ird_url);
  platform::ShutdownSignal stop;
  std::unique_ptr<platform::StatusView> view = MakeStatusView(options.headless);

  platform::JetFileReader jet;
  db::OdbcConnectionFactory connections;
  std::unique_ptr<platform::HttpTransport> transport = platform::MakeHttpTransport(
      {options.ca_file, options.connect_timeout_ms, options.timeout_ms, options.connection_reuse});
  platform::SystemClock clock;
  platform::SystemConnectivity system_connectivity;
  AssumedOnline assumed_online;
  if (options.assume_online) spdlog::info("network check off (--assume-online)");

  std::optional<StatusFile> status;
  if (!options.status_file.empty()) {
    status.emplace([file = options.status_file](
                       const std::string& json) { platform::ReplaceFileContent(file, json); },
                   clock, platform::CurrentProcessId());
    status->Started();
  }

  std::unique_ptr<platform::DurableFile> journal = OpenJournal(options);
  ird::LedgerFile ledger(StateFolder(options), clock);
  MainForm form({config::SettingsStore(jet, options.settings, config::SettingsStorePassword()),
                 connections, *transport, options.ird_url, clock,
                 options.assume_online ? static_cast<platform::Connectivity&>(assumed_online)
                                       : system_connectivity,
                 *view, *journal, &ledger});
  form.Form_Load();
  auto tick = [&form, &status] {
    TickResult result = form.Timer1_Timer();
    if (status) status->Record(result);
    return result;
  };
  int exit_code = 0;
  if (options.once) {
    exit_code = RunOnce(tick());
  } else {
    view->RunTimer(kTimerInterval, [&tick] { tick(); }, stop);
    spdlog::info("dravo stopped");
  }
  if (status) status->Stopped();
  return exit_code;
}

// The operator's commands: the agent's way to the database, output on the console.
int RunOperatorCommand(const Options& options) {
  SetUpLogging({});  // to standard error, so that standard output holds only the report
  platform::JetFileReader jet;
  db::OdbcConnectionFactory connections;
  platform::SystemClock clock;
  const OperatorServices services{
      config::SettingsStore(jet, options.settings, config::SettingsStorePassword()), connections,
      clock, std::cout, std::cerr, StateFolder(options)};
  if (options.command == Command::Report) return RunReport(options.report, services);
  if (options.command == Command::Check) return RunCheck(options.check, services);
  return options.command == Command::Status ? RunStatus(options.status, services)
                                            : RunRetry(options.retry, services);
}

}  // namespace

int Main(int argc, const char* const* argv) {
  ParsedOptions parsed = ParseOptions(argc, argv);
  if (!parsed.options) return parsed.exit_code;
  try {
    if (parsed.options->command != Command::Agent) return RunOperatorCommand(*parsed.options);
    return Run(*parsed.options);
  } catch (const std::exception& e) {
    spdlog::critical("dravo cannot run: {}", e.what());
    return 2;
  }
}

}  // namespace dravo::app
