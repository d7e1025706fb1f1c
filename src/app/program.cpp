#include "app/program.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "app/check_command.h"
#include "app/doctor_command.h"
#include "app/logging.h"
#include "app/main_form.h"
#include "app/options.h"
#include "app/report_command.h"
#include "app/retry_command.h"
#include "app/service_install.h"
#include "app/service_session.h"
#include "app/status_command.h"
#include "app/heartbeat_file.h"
#include "app/system_log_sink.h"
#include "base/error.h"
#include "base/text_codec.h"
#include "config/settings_store.h"
#include "db/odbc_connection.h"
#include "db/odbc_drivers.h"
#include "ird/posting_ledger.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/connectivity.h"
#include "window/console_status_line.h"
#include "platform/durable_file.h"
#include "platform/file_access.h"
#include "platform/http_transport.h"
#include "jet/jet_file_reader.h"
#include "platform/process_id.h"
#include "platform/service_manager.h"
#include "platform/shutdown_signal.h"
#include "window/status_window.h"
#include "platform/system_log.h"
#include "platform/tls_probe.h"

namespace dravo::app {
namespace {

constexpr std::chrono::milliseconds kTimerInterval{100};
// The service's name for the service manager, and the Event Log's source.
constexpr const char* kServiceName = "Dravo";
// How long the service manager is told to wait between two reports while the service starts
// or stops; the reports repeat while the start-up or the last tick goes on.
constexpr std::chrono::seconds kServiceWaitHint{30};

// How the agent runs: in its window (or on the console), or as a service, which has neither.
enum class Mode { Interactive, Service };

// For machines whose only network is loopback (sandboxes, test containers).
class AssumedOnline : public platform::Connectivity {
 public:
  bool IsConnected() override { return true; }
};

std::unique_ptr<window::StatusView> MakeStatusView(bool headless, Mode mode) {
  if (mode == Mode::Service) return std::make_unique<window::ConsoleStatusLine>(false);
  if (!headless) {
    if (auto window = window::OpenStatusWindow()) return window;
    spdlog::info("no display; running headless");
  }
  return std::make_unique<window::ConsoleStatusLine>();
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

// Another agent on the same journal would post the same bills: that ends the program. A
// journal that cannot be on disk ends a headless agent too (a service would forget, on its next
// restart, answers it could not write back); the window agent says so once and runs on with the
// journal in memory.
std::unique_ptr<platform::DurableFile> OpenJournal(const Options& options, bool headless,
                                                   window::StatusView& view) {
  const std::filesystem::path file = JournalFile(options);
  try {
    return platform::OpenDurableFile(file);
  } catch (const platform::FileInUse&) {
    throw;
  } catch (const Error& e) {
    const std::string folder = Utf8FromPath(file.has_parent_path() ? file.parent_path() : ".");
    const std::string message = "the answer journal cannot be kept on disk in " + folder + " (" +
                                e.what() + "). Give a writable folder with --state-dir";
    if (headless) throw Error(message);
    spdlog::error("{}; answers are kept for this run only", message);
    view.ShowMessageBox(message + "; until then answers are kept for this run only.", "Dravo");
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

// The agent until `stop` is raised (or its window closed); `running` is called once start-up
// is done and the timer runs.
int RunAgent(const Options& options, Mode mode, platform::ShutdownSignal& stop,
             const std::function<void()>& running) {
  SetUpLogging(options.log_file, {static_cast<std::size_t>(options.log_max_size_mb) * 1024 * 1024,
                                  static_cast<std::size_t>(options.log_files)});
  AddSystemLog(platform::OpenSystemLog(kServiceName));
  spdlog::info("dravo {} starting{}: settings {}, IRD interface {}", DRAVO_VERSION,
               mode == Mode::Service ? " as a service" : "", Utf8FromPath(options.settings),
               options.ird_url);
  std::unique_ptr<window::StatusView> view = MakeStatusView(options.headless, mode);
  std::unique_ptr<platform::DurableFile> journal =
      OpenJournal(options, options.headless || mode == Mode::Service, *view);

  jet::JetFileReader jet;
  db::OdbcConnectionFactory connections;
  platform::HttpOptions http;
  http.ca_file = options.ca_file;
  http.connect_timeout_ms = options.connect_timeout_ms;
  http.total_timeout_ms = options.timeout_ms;
  http.reuse_connection = options.connection_reuse;
  std::unique_ptr<platform::HttpTransport> transport = platform::MakeHttpTransport(http);
  platform::SystemClock clock;
  platform::SystemConnectivity system_connectivity;
  AssumedOnline assumed_online;
  if (options.assume_online) spdlog::info("network check off (--assume-online)");

  std::optional<HeartbeatFile> status;
  if (!options.status_file.empty()) {
    status.emplace([file = options.status_file](
                       const std::string& json) { platform::ReplaceFileContent(file, json); },
                   clock, platform::CurrentProcessId());
    status->Started();
  }

  ird::LedgerFile ledger(StateFolder(options), clock);
  MainForm form({config::SettingsStore(jet, options.settings, config::SettingsStorePassword()),
                 connections, *transport, options.ird_url, clock,
                 options.assume_online ? static_cast<platform::Connectivity&>(assumed_online)
                                       : system_connectivity,
                 *view, *journal, &ledger,
                 AgentName(platform::HostName(), platform::CurrentProcessId())});
  form.Form_Load();
  view->OnUserClose([&form] { return form.Form_QueryUnload(); });
  auto tick = [&form, &status] {
    TickResult result = form.Timer1_Timer();
    if (status) status->Record(result);
    return result;
  };
  int exit_code = 0;
  if (options.once) {
    exit_code = RunOnce(tick());
  } else {
    running();
    view->RunTimer(
        kTimerInterval, [&tick] { tick(); }, stop);
    spdlog::info("dravo stopped");
  }
  if (status) status->Stopped();
  return exit_code;
}

// dravo doctor's login gives up sooner than the agent's: a check should not hang on a dead server.
constexpr int kDoctorLoginTimeoutSeconds = 5;

int RunDoctorCommand(const Options& options) {
  jet::JetFileReader jet;
  db::OdbcConnectionFactory connections(kDoctorLoginTimeoutSeconds);
  platform::SystemClock clock;
  const DoctorServices services{connections, clock, &db::InstalledOdbcDrivers, &platform::ProbeTls,
                                &platform::MayWrite};
  return RunDoctor(options,
                   config::SettingsStore(jet, options.settings, config::SettingsStorePassword()),
                   services, std::cout, std::cerr);
}

int Run(const Options& options) {
  platform::ShutdownSignal stop;
  return RunAgent(options, Mode::Interactive, stop, [] {});
}

// The agent as the service manager's service: the same cycle, no window; a stop, shutdown or
// pre-shutdown request ends it after the tick in progress.
int RunService(const Options& options, platform::ServiceManager& manager) {
  platform::ShutdownSignal stop;
  ServiceSession session(
      manager, [&stop] { stop.Request(); }, kServiceWaitHint);
  int exit_code = 2;
  try {
    exit_code = RunAgent(options, Mode::Service, stop, [&session] { session.Running(); });
  } catch (const std::exception& e) {
    spdlog::critical("dravo cannot run: {}", e.what());
  }
  session.Stopped(exit_code);
  return exit_code;
}

// The operator's commands: the agent's way to the database, output on the console.
int RunOperatorCommand(const Options& options) {
  SetUpLogging({});  // to standard error, so that standard output holds only the report
  if (options.command == Command::Doctor) return RunDoctorCommand(options);
  jet::JetFileReader jet;
  db::OdbcConnectionFactory connections;
  platform::SystemClock clock;
  const OperatorServices services{
      config::SettingsStore(jet, options.settings, config::SettingsStorePassword()),
      connections,
      clock,
      std::cout,
      std::cerr,
      StateFolder(options)};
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
    switch (parsed.options->command) {
      case Command::Agent:
        break;
      case Command::InstallService:
        return InstallAgentService(*parsed.options);
      case Command::UninstallService:
        return UninstallAgentService(*parsed.options);
      default:
        return RunOperatorCommand(*parsed.options);
    }
    // Started by the service manager (Windows), the program is its service; else (a console,
    // the desktop, log-on, always on POSIX) it runs as it was started. Services installed
    // before --service was written into their command line are known by their parent, or by
    // the options --install-service wrote then.
    const Options& o = *parsed.options;
    const bool old_service_layout =
        o.headless && !o.state_dir.empty() && !o.status_file.empty() && !o.log_file.empty();
    if (!o.once && (o.service || old_service_layout || platform::StartedByServiceManager())) {
      const std::optional<int> service = platform::RunAsService(
          kServiceName,
          [&](platform::ServiceManager& manager) { return RunService(*parsed.options, manager); });
      if (service) return *service;
    }
    return Run(*parsed.options);
  } catch (const std::exception& e) {
    spdlog::critical("dravo cannot run: {}", e.what());
    return 2;
  }
}

}  // namespace dravo::app
