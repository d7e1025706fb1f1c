#include "app/main_form.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <utility>

#include "base/error.h"
#include "base/text_codec.h"

namespace dravo::app {
namespace {

constexpr float kRightMarginTwips = 130;
constexpr float kBottomMarginTwips = 660;

}  // namespace

MainForm::MainForm(MainFormServices services)
    : services_(std::move(services)),
      journal_(services_.journal),
      api_(services_.transport, services_.ird_url),
      uploads_(dao_, api_, services_.clock, journal_) {
  uploads_.SetLedger(services_.ledger);
}

void MainForm::Form_Load() {
  try {
    PlaceWindow();
    SetDatabase();
    if (settings_.BlnDatabaseSet) {
      spdlog::info("{}", DatabaseSetMessage());
    } else {
      spdlog::warn("no active row in {}; idle", Utf8FromPath(services_.settings.file().filename()));
    }
  } catch (const std::exception& e) {
    spdlog::error("start-up failed: {}; idle until restarted", e.what());
    return;
  }
  if (!settings_.BlnDatabaseSet || journal_.outstanding().empty()) return;
  try {
    const int written = uploads_.ReplayJournal();
    if (written > 0) spdlog::info("wrote back {} answer(s) recorded before the restart", written);
  } catch (const std::exception& e) {
    // The ticks retry each one before its row would be posted again.
    spdlog::error("answers recorded before the restart could not be written back yet: {}",
                  e.what());
  }
}

void MainForm::PlaceWindow() {
  platform::StatusView& view = services_.view;
  const platform::TwipSize screen = view.ScreenSize();
  const platform::TwipSize outer = view.OuterSize();
  view.MoveWindow(screen.width - outer.width - kRightMarginTwips,
                  screen.height - outer.height - kBottomMarginTwips);
}

void MainForm::SetDatabase() {
  config::SetDatabase(settings_, dao_, services_.settings, services_.connections);
  if (settings_.BlnDatabaseSet)
    uploads_.SetScope(settings_.StrServerName + "/" + settings_.StrDbase + "/" + dao_.StrURLUser);
}

std::string MainForm::DatabaseSetMessage() const {
  return "database set: " + settings_.StrDbase + " on " + settings_.StrServerName;
}

TickResult MainForm::Timer1_Timer() {
  TickResult result;
  try {
    services_.view.SetLabelText(">> " + settings_.StrDbase);
    if (!settings_.BlnDatabaseSet) {
      result.outcome = TickResult::Outcome::NotSet;
      result.reason = "the database is not set (see the start-up log)";
      return result;
    }
    bool online = CheckInternetConnection();
    if (online != online_) {
      online_ = online;
      if (online) {
        spdlog::info("network connection back; posting again");
      } else {
        spdlog::warn("no network connection; waiting");
      }
    }
    if (!online) {
      result.outcome = TickResult::Outcome::Offline;
      result.reason = "no network connection";
      return result;
    }
    result.bills = uploads_.UploadPending(ird::kBill);
    result.returns = uploads_.UploadPending(ird::kReturn);
    // A tick that only waited for the IRD does not end a failure that keeps coming back.
    if (!uploads_.WaitingForIrd()) failures_.Clear();
  } catch (const std::exception& e) {
    result.outcome = TickResult::Outcome::Failed;
    result.reason = e.what();
    Recover(result.reason);
  }
  result.waiting_for_ird = uploads_.WaitingForIrd();
  return result;
}

void MainForm::Recover(const std::string& failure) {
  const std::optional<std::uint64_t> in_a_row =
      failures_.Admit(failure, RepeatFilter::Clock::now());
  const bool log = in_a_row.has_value();
  if (log) {
    if (*in_a_row > 1) {
      spdlog::error("tick failed again ({} times in a row): {}; reconnecting", *in_a_row, failure);
    } else {
      spdlog::error("tick failed: {}; reconnecting", failure);
    }
  }
  try {
    SetDatabase();
    if (!log) return;
    if (settings_.BlnDatabaseSet) {
      spdlog::info("reconnected: {}", DatabaseSetMessage());
    } else {
      spdlog::warn("reconnect: no active row in {}; idle until restarted",
                   Utf8FromPath(services_.settings.file().filename()));
    }
  } catch (const std::exception& e) {
    // The next tick starts again from the top on whatever connection is left.
    if (log) spdlog::error("reconnect failed: {}", e.what());
  }
}

bool MainForm::CheckInternetConnection() {
  try {
    return services_.connectivity.IsConnected();
  } catch (const std::exception& e) {
    services_.view.ShowMessageBox(e.what(), "Wininet.dll");
    return false;
  }
}

}  // namespace dravo::app
