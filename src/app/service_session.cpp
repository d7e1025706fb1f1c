/*
 * Keeps the service manager informed through one status record guarded by mutex_, and Report must
 * run with that mutex held. The constructor reports start pending, routes manager requests to
 * Handle and starts a heartbeat thread that repeats pending reports. Running, Stopped and Handle
 * change the state. The destructor ensures a final stopped report, wakes the heartbeat and joins
 * it.
 */
#include "app/service_session.h"

#include <spdlog/spdlog.h>

namespace dravo::app {

using platform::ServiceRequest;
using platform::ServiceState;

ServiceSession::ServiceSession(platform::ServiceManager& manager,
                               std::function<void()> request_stop,
                               std::chrono::milliseconds wait_hint)
    : manager_(manager), request_stop_(std::move(request_stop)), wait_hint_(wait_hint) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Report(ServiceState::StartPending);
  }
  manager_.OnRequest([this](ServiceRequest request) { Handle(request); });
  heartbeat_ = std::thread([this] { KeepReporting(); });
}

ServiceSession::~ServiceSession() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_.state != ServiceState::Stopped) Report(ServiceState::Stopped, 2);
  }
  changed_.notify_all();
  heartbeat_.join();
}

void ServiceSession::Running() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (status_.state == ServiceState::StartPending) Report(ServiceState::Running);
}

void ServiceSession::Stopped(int exit_code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Report(ServiceState::Stopped, exit_code);
  }
  changed_.notify_all();
}

void ServiceSession::Handle(ServiceRequest request) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (request == ServiceRequest::Interrogate) {
    manager_.SetStatus(status_);
    return;
  }
  if (stop_requested_ || status_.state == ServiceState::Stopped) return;
  stop_requested_ = true;
  Report(ServiceState::StopPending);
  // The lock is released before logging and before calling request_stop_, so the callback runs
  // without the mutex.
  lock.unlock();
  spdlog::info(
      "the service manager asks the service to stop ({}); ending after the tick in "
      "progress",
      request == ServiceRequest::Stop ? "stop" : "the system shuts down");
  request_stop_();
  changed_.notify_all();
}

void ServiceSession::Report(ServiceState state, int exit_code) {
  const bool pending = state == ServiceState::StartPending || state == ServiceState::StopPending;
  // Repeating a pending state raises the checkpoint 1, 2, 3 and so on. A new pending state
  // restarts at 1, and any other state sends 0.
  status_.checkpoint = pending ? (state == status_.state ? status_.checkpoint + 1 : 1) : 0;
  status_.state = state;
  status_.accepts_stop = state == ServiceState::Running;
  status_.exit_code = exit_code;
  status_.wait_hint_ms = pending ? static_cast<unsigned>(wait_hint_.count()) : 0;
  manager_.SetStatus(status_);
}

void ServiceSession::KeepReporting() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (status_.state != ServiceState::Stopped) {
    // With a 30 ms hint, a pending report repeats about every 10 ms. A notify wakes the loop early
    // without a report, and the loop ends once the state is stopped.
    if (changed_.wait_for(lock, wait_hint_ / 3) == std::cv_status::timeout &&
        (status_.state == ServiceState::StartPending || status_.state == ServiceState::StopPending))
      Report(status_.state);
  }
}

}  // namespace dravo::app
