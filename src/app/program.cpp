#include "app/program.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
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
#include "app/operator_command.h"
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
#include "notify/daily_schedule.h"
#include "notify/delivery.h"
#include "notify/monitor.h"
#include "notify/notify_address.h"
#include "notify/notifying_ledger.h"
#include "notify/test_message.h"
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
// Beyond the other agent's longest exchange with the IRD, for its write-back of the answer.
constexpr std::chrono::seconds kHandOverMargin{10};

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

// Notifications (--notify): each tick's result, the refused postings, the returns in doubt,
// the age of the oldest pending document and the day's summary go to the monitor on the
// timer's thread; the deliverer posts what it decides on its own thread.
class AgentNotices {
 public:
  AgentNotices(const Options& options, const platform::Clock& clock, const std::string& agent)
      : options_(options.notify),
        clock_(clock),
        state_folder_(StateFolder(options)),
        deliverer_(options.notify.urls,
                   options.notify.text ? notify::Format::kText : notify::Format::kJson,
                   {"", "", "", platform::HostName(), agent},
                   platform::MakeHttpTransport(notify::NotifyHttpOptions())),
        monitor_(Thresholds(options.notify), deliverer_) {
    identity_.agent = agent;
    if (options_.daily_minute) daily_.emplace(*options_.daily_minute, clock.Now());
    for (const std::string& url : options_.urls)
      spdlog::info("notifications go to {}", notify::ShownAddress(url));
  }

  // The ledger the uploads are to record in: `ledger`, and the refusals kept for the monitor.
  ird::PostingLedger* Ledger(ird::LedgerFile& ledger) {
    ledger.OnInDoubt([this](const ird::Posting& p) {
      monitor_.Occurred(notify::Event::kInDoubt, clock_.Steady(), TimeText(clock_.Now()),
                        fmt::format("return {} (voucher {}) is in doubt: answered 101 after a "
                                    "posting without an answer",
                                    p.number, p.voucher),
                        notify::WhatToDo(notify::Event::kInDoubt));
    });
    refusals_.emplace(&ledger);
    return &*refusals_;
  }

  void After(const TickResult& result, const MainForm& form) {
    using E = notify::Event;
    using O = TickResult::Outcome;
    const auto now = clock_.Steady();
    const std::string local = TimeText(clock_.Now());
    const bool worked = result.outcome == O::Worked;
    Identify(form);
    // A failed tick reconnects at once: the database is out of reach while that fails.
    if (!form.settings().BlnDatabaseSet) {
      monitor_.Condition(
          E::kDatabaseUnreachable, true, now, local,
          "the agent cannot connect to the accounting database: " + Hidden(result.reason, form));
    } else if (result.outcome != O::Offline) {
      monitor_.Condition(E::kDatabaseUnreachable, false, now, local);
    }
    if (result.waiting_for_ird || worked)
      monitor_.Condition(E::kIrdUnreachable, result.waiting_for_ird, now, local,
                         "no answer from the IRD; postings wait");
    // Taking over means the other agent has let go.
    if (result.outcome == O::OtherAgent || result.outcome == O::HandOver || worked)
      monitor_.Condition(E::kOtherAgent, result.outcome == O::OtherAgent, now, local,
                         "another Dravo holds the database and IRD account (" +
                             result.other_agent.value_or("") + "); this one posts nothing");
    if (result.writebacks_waiting || worked)
      monitor_.Condition(E::kWriteBackWaiting, result.writebacks_waiting, now, local);
    if (worked) CheckPending(form, now, local);
    for (const ird::Posting& posting : refusals_->TakeRejected())
      Refused(posting, form, now, local);
    monitor_.Flush(now);
    SendDailySummary(local);
  }

 private:
  static notify::Thresholds Thresholds(const NotifyOptions& o) {
    notify::Thresholds t;
    t.ird_unreachable = o.ird_unreachable;
    t.database_unreachable = o.database_unreachable;
    t.other_agent = o.other_agent;
    t.write_back_waiting = o.write_back_waiting;
    return t;
  }

  void Identify(const MainForm& form) {
    notify::Identity identity{form.settings().StrDbase, form.settings().StrServerName,
                              form.dao().StrURLUser, platform::HostName(), ""};
    if (identity.database == identity_.database && identity.server == identity_.server &&
        identity.account == identity_.account)
      return;
    identity.agent = identity_.agent;
    identity_ = identity;
    deliverer_.SetIdentity(identity);
  }

  // A text from elsewhere (a failure's reason) without the passwords the agent holds.
  static std::string Hidden(std::string text, const MainForm& form) {
    for (const std::string& secret : {form.dao().StrURLPassword, form.settings().StrPassword}) {
      if (secret.size() < 3) continue;  // would hide ordinary words, and shows nothing
      for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "***");
    }
    return text;
  }

  // The status's rule for a stuck document, looked at every minute at most (sooner for short
  // limits).
  void CheckPending(const MainForm& form, std::chrono::steady_clock::time_point now,
                    const std::string& local) {
    const auto every = std::clamp<std::chrono::seconds>(
        options_.max_pending_age / 4, std::chrono::seconds(1), std::chrono::seconds(60));
    if (next_pending_check_ && now < *next_pending_check_) return;
    next_pending_check_ = now + every;
    try {
      const std::optional<std::int64_t> age = OldestPendingSeconds(form.dao(), clock_.Now());
      const bool stuck = age && *age > options_.max_pending_age.count();
      monitor_.Condition(notify::Event::kStuck, stuck, now, local,
                         stuck ? fmt::format("the oldest pending document was made {} ago, more "
                                             "than {}",
                                             notify::DurationText(*age),
                                             notify::DurationText(options_.max_pending_age.count()))
                               : "");
    } catch (const std::exception& e) {
      spdlog::debug("could not look at the pending documents for notifications: {}", e.what());
    }
  }

  void Refused(const ird::Posting& p, const MainForm& form,
               std::chrono::steady_clock::time_point now, const std::string& local) {
    const bool bill = p.table == "SP";
    std::string summary = fmt::format("{} {} (voucher {}) was refused by the IRD with code {}: {}",
                                      bill ? "bill" : "return", p.number, p.voucher, p.code,
                                      AdviceFor(p.table, p.code).meaning);
    if ((p.code == "104" || p.code == "105") && monitor_.MaySend(notify::Event::kRejected, now))
      summary += "; dravo check finds: " + Explain(p, form);
    monitor_.Occurred(
        notify::Event::kRejected, now, local, summary,
        fmt::format("Correct it in the accounting program, then post it again: dravo retry "
                    "--code {} --invoice {}",
                    p.code, p.number));
  }

  // dravo check's findings for the refused row: the fields and rules, never their values.
  static std::string Explain(const ird::Posting& p, const MainForm& form) {
    try {
      CheckOptions check;
      check.bills = p.table == "SP";
      check.returns = !check.bills;
      check.invoice = p.number;
      check.rejected = true;
      const platform::LocalTime t = platform::SystemClock().Now();
      const CheckResult result = CheckRows(
          form.dao(), check, DateTime{t.year, t.month, t.day, t.hour, t.minute, t.second, 0});
      std::string found;
      for (const RowFinding& f : result.findings)
        found += (found.empty() ? "" : "; ") + f.field + " must be " + f.rule;
      return found.empty() ? "no known cause" : found;
    } catch (const std::exception& e) {
      return std::string("(could not check the row: ") + Hidden(e.what(), form) + ")";
    }
  }

  void SendDailySummary(const std::string& local) {
    if (!daily_ || !daily_->Due(clock_.Now())) return;
    const std::string today = local.substr(0, 10);
    try {
      const LedgerReport report = ReadLedgers(state_folder_, today, today);
      const PostingFigures& f = report.total;
      const std::optional<double> share = f.realtime_share();
      notify::Notice notice;
      notice.event = notify::Event::kDailySummary;
      notice.summary = fmt::format(
          "today {} bill(s) and {} return(s) posted, {} accepted, {} rejected, {} without an "
          "answer; real time {}",
          f.posted_bills, f.posted_returns, f.accepted_bills + f.accepted_returns,
          f.rejected_total(), f.no_answer, share ? fmt::format("{:.0f}%", *share * 100) : "-");
      notice.counts = {{"bills_posted", f.posted_bills},
                       {"returns_posted", f.posted_returns},
                       {"accepted", f.accepted_bills + f.accepted_returns},
                       {"rejected", f.rejected_total()},
                       {"no_answer", f.no_answer}};
      deliverer_.Send(notice);
    } catch (const std::exception& e) {
      spdlog::error("the daily summary could not be made: {}", e.what());
    }
  }

  const NotifyOptions options_;
  const platform::Clock& clock_;
  const std::filesystem::path state_folder_;
  notify::Deliverer deliverer_;
  notify::Monitor monitor_;
  notify::Identity identity_;
  std::optional<notify::NotifyingLedger> refusals_;
  std::optional<std::chrono::steady_clock::time_point> next_pending_check_;
  std::optional<notify::DailySchedule> daily_;
};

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
// Every database call of the agent and the commands has a deadline, and every lock wait a
// limit (--db-timeout, --lock-wait); connecting gives up within the statement time-out too.
db::ConnectionLimits DatabaseLimits(const Options& options) {
  db::ConnectionLimits limits;
  limits.statement_timeout_seconds = static_cast<int>(options.db_timeout_s);
  limits.login_timeout_seconds =
      std::min(limits.login_timeout_seconds, limits.statement_timeout_seconds);
  limits.lock_wait_ms = static_cast<int>(options.lock_wait_ms);
  return limits;
}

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
  db::OdbcConnectionFactory connections(DatabaseLimits(options));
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
    std::vector<std::string> shown;
    for (const std::string& url : options.notify.urls) shown.push_back(notify::ShownAddress(url));
    status->NotifiesTo(std::move(shown));
    status->Started();
  }

  ird::LedgerFile ledger(StateFolder(options), clock);
  const std::string agent_name = AgentName(platform::HostName(), platform::CurrentProcessId());
  std::optional<AgentNotices> notices;
  if (!options.notify.urls.empty()) notices.emplace(options, clock, agent_name);
  MainForm form({config::SettingsStore(jet, options.settings, config::SettingsStorePassword()),
                 connections, *transport, options.ird_url, clock,
                 options.assume_online ? static_cast<platform::Connectivity&>(assumed_online)
                                       : system_connectivity,
                 *view, *journal, notices ? notices->Ledger(ledger) : &ledger, agent_name,
                 std::chrono::milliseconds(options.connect_timeout_ms + options.timeout_ms) +
                     kHandOverMargin});
  form.Form_Load();
  view->OnUserClose([&form] { return form.Form_QueryUnload(); });
  auto tick = [&form, &status, &notices] {
    TickResult result = form.Timer1_Timer();
    if (status) status->Record(result);
    if (notices) notices->After(result, form);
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
  db::ConnectionLimits limits = DatabaseLimits(options);
  limits.login_timeout_seconds = kDoctorLoginTimeoutSeconds;
  db::OdbcConnectionFactory connections(limits);
  platform::SystemClock clock;
  const DoctorServices services{connections, clock, &db::InstalledOdbcDrivers, &platform::ProbeTls,
                                &platform::MayWrite};
  return RunDoctor(options,
                   config::SettingsStore(jet, options.settings, config::SettingsStorePassword()),
                   services, std::cout, std::cerr);
}

// What an operator's command reads through: the settings the options name, the database
// connections and the clock given, its report on the console.
OperatorServices OperatorServicesFor(const Options& options, jet::JetFileReader& jet,
                                     db::ConnectionFactory& connections,
                                     const platform::Clock& clock) {
  return {config::SettingsStore(jet, options.settings, config::SettingsStorePassword()),
          connections,
          clock,
          std::cout,
          std::cerr,
          StateFolder(options)};
}

int RunNotifyTestCommand(const Options& options) {
  notify::Identity identity{"", "", "", platform::HostName(),
                            AgentName(platform::HostName(), platform::CurrentProcessId())};
  try {  // the settings name the company; without them the test still goes out
    jet::JetFileReader jet;
    db::OdbcConnectionFactory connections(kDoctorLoginTimeoutSeconds);
    platform::SystemClock clock;
    const OperatorServices services = OperatorServicesFor(options, jet, connections, clock);
    config::SettingsState state;
    db::QuilletDao dao;
    ConnectForOperator(services, state, dao);
    identity.database = state.StrDbase;
    identity.server = state.StrServerName;
    identity.account = dao.StrURLUser;
  } catch (const std::exception& e) {
    spdlog::warn("the test message names no database: {}", e.what());
  }
  const std::unique_ptr<platform::HttpTransport> transport =
      platform::MakeHttpTransport(notify::NotifyHttpOptions());
  return notify::SendTestMessages(
      options.notify.urls, options.notify.text ? notify::Format::kText : notify::Format::kJson,
      identity, *transport, std::cout);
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
  if (options.command == Command::NotifyTest) return RunNotifyTestCommand(options);
  jet::JetFileReader jet;
  db::OdbcConnectionFactory connections(DatabaseLimits(options));
  platform::SystemClock clock;
  const OperatorServices services = OperatorServicesFor(options, jet, connections, clock);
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
