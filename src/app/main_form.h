#pragma once
// The program's shell: start-up (Form_Load), the 100 ms sync cycle (Timer1_Timer) and the
// connectivity check. Owns the settings state, the shared connection and the uploads; its
// platform services are passed in. Single-threaded: every call comes from the thread that
// runs the timer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/repeat_filter.h"
#include "config/set_database.h"
#include "config/settings_store.h"
#include "db/agent_lock.h"
#include "db/connection.h"
#include "db/quillet_dao.h"
#include "ird/answer_journal.h"
#include "ird/dazirid_irirodav_api.h"
#include "ird/dazirid_irirodav_dao.h"
#include "platform/clock.h"
#include "platform/connectivity.h"
#include "platform/durable_file.h"
#include "platform/http_transport.h"
#include "window/status_view.h"

namespace dravo::app {

// What a tick did.
struct TickResult {
  enum class Outcome {
    Worked,      // database set, online, both selections ran and every upload returned
    NotSet,      // BlnDatabaseSet is false: the label was refreshed, nothing else
    Offline,     // no network connection: nothing selected
    OtherAgent,  // another agent works on this database and account: nothing selected
    HandOver,    // this agent took the database over from another and waits before posting
    Failed,      // a failure ended the tick; SetDatabase was called once
  };
  Outcome outcome = Outcome::Worked;
  std::string reason;  // empty when Worked
  int bills = 0;       // rows uploaded in this tick
  int returns = 0;
  bool waiting_for_ird = false;  // postings are held back: the IRD gave no answer
  // Write-backs pause: the accounting program holds a table; answers wait in the journal.
  bool writebacks_waiting = false;
  // While another agent works on the database: who, as far as the database tells.
  std::optional<std::string> other_agent;
};

// Everything MainForm needs from outside. References must outlive the MainForm.
struct MainFormServices {
  config::SettingsStore settings;
  db::ConnectionFactory& connections;
  platform::HttpTransport& transport;
  std::string ird_url;  // base address of the IRD interface, no trailing "/"
  const platform::Clock& clock;
  platform::Connectivity& connectivity;
  window::StatusView& view;
  platform::DurableFile& journal;        // the answer journal's file
  ird::PostingLedger* ledger = nullptr;  // where postings are recorded for history; optional
  // How other agents see this one while it holds the database ("dravo 0.1.0 on HOST pid N");
  // the composition root builds it from the process (AgentName).
  std::string agent_name = "dravo " DRAVO_VERSION;
  // How long an agent that takes the database over from another it saw holding it waits
  // before its first posting: longer than the other's longest exchange with
  // the IRD (its connect and total time-outs) with a margin, so that an answer the other got
  // is written back before the document could be posted again.
  std::chrono::milliseconds hand_over_wait{std::chrono::seconds(80)};
};

// "dravo <version> on <host> pid <id>".
std::string AgentName(const std::string& host, std::int64_t process_id);

class MainForm {
 public:
  // Reads the answer journal; throws dravo::Error when it cannot be read.
  explicit MainForm(MainFormServices services);

  // Places the window near the bottom-right corner of the screen, connects to the accounting
  // database and writes back the answers the journal still holds. Catches every failure and
  // logs it; after a failed connection the program stays idle.
  void Form_Load();
  // One sync cycle. A failure is logged and answered by one call of SetDatabase.
  TickResult Timer1_Timer();
  // True when the system reports a network connection. When it cannot be asked, shows the
  // reason in a message box titled "Wininet.dll" and answers false.
  bool CheckInternetConnection();
  // The user closes the window: asks whether to stop reporting; true (stop) only for Yes, and
  // then logged as a warning.
  bool Form_QueryUnload();

  const config::SettingsState& settings() const { return settings_; }
  const db::QuilletDao& dao() const { return dao_; }

 private:
  void SetDatabase();
  // The answer journal's scope: the database as the server names it and the IRD account; the
  // settings' own text (how earlier versions named it) is read as well.
  void SetJournalScope();
  // Every few seconds: an agent without a database sets it again when the settings store has
  // appeared or changed (or the last try failed, e.g. the server was down); an agent with one
  // sets it again when the store's time or size changed. So settings saved while the agent
  // runs are taken up without a restart.
  void WatchSettings();
  // Logs what to run for each recommended index the database lacks; once, at start.
  void ReportMissingIndexes();
  // Takes the one-agent lock of the connected database and account (once a second at most
  // while another agent holds it). False, with the tick's outcome set, while it is held by
  // another agent.
  bool HoldAgentLock(TickResult& result);
  // Begins the wait before the first posting after taking the lock from `before`.
  void StartHandOver(const std::string& before);
  // True, with the tick's outcome and the status line set, while a hand-over wait lasts.
  bool HandingOver(TickResult& result);
  // Throws dravo::Error unless the one-agent lock is still held on this connection.
  void ConfirmAgentLock();
  void PlaceWindow();
  // A failed tick: reconnects (SetDatabase) only when `link_lost`; any other failure (the
  // IRD, a refused write-back, a lock wait) leaves the connection, and the one-agent lock the
  // session holds, in place.
  void Recover(const std::string& failure, bool link_lost);
  bool Connected() const;
  std::string DatabaseSetMessage() const;

  MainFormServices services_;
  config::SettingsState settings_;
  db::QuilletDao dao_;
  ird::AnswerJournal journal_;
  ird::DAZIridIrirodavApi api_;
  ird::DAZIridIrirodavDao uploads_;
  // Whether the last check found a connection; only changes are logged.
  bool online_ = true;
  // A failure repeated on every tick is logged once a minute instead of ten times a second.
  RepeatFilter failures_;
  // One agent per database and account; the other agent's name while it holds the lock.
  db::AgentLock agent_lock_;
  std::optional<std::string> other_agent_;
  bool other_agent_is_own_session_ = false;  // the holder was this agent's own earlier session
  std::chrono::steady_clock::time_point next_lock_try_{};
  RepeatFilter other_agent_log_;
  // While a hand-over wait lasts: when posting may start, and what it waits for.
  std::optional<std::chrono::steady_clock::time_point> posting_from_;
  std::string hand_over_reason_;
  // The settings store as last read: its time and size, nullopt when it was not there.
  struct FileStamp {
    std::filesystem::file_time_type time;
    std::uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
  };
  std::optional<FileStamp> settings_stamp_;
  bool settings_failed_ = false;  // the last read or connection failed: try again
  std::chrono::steady_clock::time_point next_settings_look_{};
  RepeatFilter settings_log_;
  static std::optional<FileStamp> StampOf(const std::filesystem::path& file);
};

}  // namespace dravo::app
