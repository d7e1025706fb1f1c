#include "app/program.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>

#include "app/console_status_view.h"
#include "app/fltk_status_view.h"
#include "app/logging.h"
#include "app/main_form.h"
#include "app/options.h"
#include "app/shutdown_signal.h"
#include "app/uploads.h"
#include "config/set_database.h"
#include "db/odbc_connection.h"
#include "platform/clock.h"
#include "platform/connectivity.h"
#include "platform/http_transport.h"
#include "platform/jet_reader.h"

namespace dravo::app {
namespace {

constexpr std::chrono::milliseconds kTimerInterval{100};

// For machines whose only network is loopback (sandboxes, test containers).
class AssumedOnline : public platform::Connectivity {
 public:
  bool IsConnected() override { return true; }
};

std::unique_ptr<StatusView> MakeStatusView(bool headless) {
  if (!headless) {
    if (DisplayAvailable()) return std::make_unique<FltkStatusView>();
    spdlog::info("no display; running headless");
  }
  return std::make_unique<ConsoleStatusView>();
}

int RunOnce(MainForm& form) {
  TickResult result = form.Timer1_Timer();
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
               options.settings.string(), options.ird_url);
  ShutdownSignal stop;
  std::unique_ptr<StatusView> view = MakeStatusView(options.headless);

  platform::MdbJetReader jet;
  db::OdbcConnectionFactory connections;
  platform::CurlTransport transport({options.ca_file, options.connect_timeout_ms,
                                     options.timeout_ms, options.connection_reuse});
  platform::SystemClock clock;
  platform::SystemConnectivity system_connectivity;
  AssumedOnline assumed_online;
  if (options.assume_online) spdlog::info("network check off (--assume-online)");

  MainForm form({jet, connections, options.settings, config::SettingsStorePassword(),
                 IrdUploadsFactory(transport, options.ird_url, clock),
                 options.assume_online ? static_cast<platform::Connectivity&>(assumed_online)
                                       : system_connectivity,
                 *view});
  form.Form_Load();
  if (options.once) return RunOnce(form);
  view->RunTimer(kTimerInterval, [&form] { form.Timer1_Timer(); }, stop);
  spdlog::info("dravo stopped");
  return 0;
}

}  // namespace

int Main(int argc, const char* const* argv) {
  ParsedOptions parsed = ParseOptions(argc, argv);
  if (!parsed.options) return parsed.exit_code;
  try {
    return Run(*parsed.options);
  } catch (const std::exception& e) {
    spdlog::critical("dravo cannot run: {}", e.what());
    return 2;
  }
}

}  // namespace dravo::app
