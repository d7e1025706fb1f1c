#pragma once
// Test doubles of the platform services: a clock set by the test, an HTTP transport that
// records its requests and answers from a script, an in-memory settings store, a switchable
// network, a status view that records what it was asked to show, and a service manager.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/record_set.h"
#include "platform/clock.h"
#include "platform/connectivity.h"
#include "platform/durable_file.h"
#include "platform/http_transport.h"
#include "jet/jet_reader.h"
#include "platform/service_manager.h"
#include "platform/system_log.h"
#include "window/status_view.h"

namespace dravo::testing {

// The local time is whatever the test says; the steady clock moves only when the test
// advances it.
class FakeClock : public platform::Clock {
 public:
  platform::LocalTime now{2023, 5, 1, 10, 20, 38};
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};
  platform::LocalTime Now() const override { return now; }
  std::chrono::steady_clock::time_point Steady() const override { return steady; }
  void Advance(std::chrono::steady_clock::duration by) { steady += by; }
};

// A file in memory. `synced` is what a crash would leave: what was appended with sync or
// written by Replace. Each operation fails while its flag is set.
class MemoryFile : public platform::DurableFile {
 public:
  std::string content;
  std::string synced;
  bool fail_append = false;
  bool fail_replace = false;
  int appends = 0, syncs = 0, replaces = 0;

  std::string Read() override { return content; }
  void Append(std::string_view text, bool sync) override {
    if (fail_append) throw Error("journal: the disk is full");
    ++appends;
    content += text;
    if (sync) {
      ++syncs;
      synced = content;
    }
  }
  void Replace(std::string_view text) override {
    if (fail_replace) throw Error("journal: the disk is full");
    ++replaces;
    content = synced = std::string(text);
  }
  // What a restart after a crash finds.
  void Crash() { content = synced; }
};

// Records every request. Answers with the next of `answers` while there are any, else with
// `answer`; throws like a transport that got no response while `fail` is set, or when
// `fail_when` says so for a request.
class FakeTransport : public platform::HttpTransport {
 public:
  std::string answer = "200";
  long status = 200;
  std::optional<bool> connection_kept = true;
  std::deque<std::string> answers;
  bool fail = false;
  std::function<bool(const platform::HttpRequest&)> fail_when;
  std::vector<platform::HttpRequest> requests;

  platform::HttpResponse Post(const platform::HttpRequest& request) override {
    requests.push_back(request);
    if (fail || (fail_when && fail_when(request)))
      throw Error("posting to " + request.url + " failed: Timeout was reached");
    if (!answers.empty()) {
      std::string next = answers.front();
      answers.pop_front();
      return {status, next, connection_kept};
    }
    return {status, answer, connection_kept};
  }
};

// An in-memory settings store: returns `table` for the table it is asked for, and records
// the file, password and table name of the last call. Throws `failure` when set, and like a
// missing file when `table` is empty.
class FakeJetReader : public jet::JetReader {
 public:
  std::optional<RecordSet> table;
  std::optional<std::string> failure;
  std::filesystem::path last_file;
  std::string last_password, last_table;

  RecordSet ReadTable(const std::filesystem::path& file, const std::string& password,
                      const std::string& name) override {
    last_file = file;
    last_password = password;
    last_table = name;
    if (failure) throw Error(*failure);
    if (!table) throw Error(file.string() + ": the settings file was not found");
    return *table;
  }
};

// Answers the connectivity question with `online`, or fails like a system that cannot be
// asked while `failure` is set.
class ConnectivitySwitch : public platform::Connectivity {
 public:
  bool online = true;
  std::optional<std::string> failure;
  bool IsConnected() override {
    if (failure) throw Error(*failure);
    return online;
  }
};

// No window: records the labels, message boxes and moves; the timer never runs (tests call
// the tick themselves).
class FakeView : public window::StatusView {
 public:
  window::TwipSize screen{1280 * 15.0f, 800 * 15.0f};
  window::TwipSize outer{353 * 15.0f, 80 * 15.0f};
  std::vector<std::string> labels;
  std::vector<std::string> messages;  // "title|text"
  std::vector<window::TwipSize> moves;

  std::vector<std::string> questions;  // "title|text"
  bool answer_yes = false;             // the answer to every question
  std::function<bool()> user_close;    // what the window asks when the user closes it

  void SetLabelText(const std::string& text) override { labels.push_back(text); }
  void ShowMessageBox(const std::string& text, const std::string& title) override {
    messages.push_back(title + "|" + text);
  }
  bool AskYesNo(const std::string& text, const std::string& title) override {
    questions.push_back(title + "|" + text);
    return answer_yes;
  }
  void OnUserClose(std::function<bool()> may_close) override { user_close = std::move(may_close); }
  window::TwipSize ScreenSize() const override { return screen; }
  window::TwipSize OuterSize() const override { return outer; }
  void MoveWindow(float left, float top) override { moves.push_back({left, top}); }
  void RunTimer(std::chrono::milliseconds, const std::function<void()>&,
                platform::ShutdownSignal&) override {}
};

// The service manager as the service sees it: records every status reported (from any thread)
// and sends requests to the service's handler as the manager's own thread would.
class FakeServiceManager : public platform::ServiceManager {
 public:
  void SetStatus(const platform::ServiceStatus& status) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(status);
    }
    reported_.notify_all();
  }
  void OnRequest(platform::ServiceRequestHandler handler) override {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }
  void Send(platform::ServiceRequest request) {
    platform::ServiceRequestHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = handler_;
    }
    if (handler) handler(request);
  }
  std::vector<platform::ServiceStatus> Reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  // Waits (up to 10 s) for a report that `matches`; false when none came.
  template <typename Predicate>
  bool WaitFor(Predicate matches) {
    std::unique_lock<std::mutex> lock(mutex_);
    return reported_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& report : reports_)
        if (matches(report)) return true;
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable reported_;
  std::vector<platform::ServiceStatus> reports_;
  platform::ServiceRequestHandler handler_;
};

// A system log (the Event Log's seam) that keeps what is written, in order.
class RecordingSystemLog : public platform::SystemLog {
 public:
  explicit RecordingSystemLog(std::vector<std::pair<platform::SystemLogEvent, std::string>>& events)
      : events_(events) {}
  void Write(platform::SystemLogEvent event, const std::string& text) override {
    events_.emplace_back(event, text);
  }

 private:
  std::vector<std::pair<platform::SystemLogEvent, std::string>>& events_;
};

}  // namespace dravo::testing
