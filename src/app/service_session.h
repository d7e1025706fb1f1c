#pragma once
// The agent as a service: what it tells the service manager while it starts, runs and stops,
// and how the manager's stop, shutdown and pre-shutdown requests end it after the tick in
// progress. The same for every system; platform/service_manager.h is the link to the manager.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/service_manager.h"

namespace dravo::app {

class ServiceSession {
 public:
  // Reports "start pending" and takes the manager's requests from now on: a stop, shutdown or
  // pre-shutdown calls `request_stop` (once; it must only raise a flag, e.g. the agent's
  // shutdown signal, which ends the timer loop after the tick in progress) and reports "stop
  // pending". While pending, the report is repeated with a raised checkpoint every third of
  // `wait_hint`, so the manager sees progress during a long start-up or tick.
  ServiceSession(platform::ServiceManager& manager, std::function<void()> request_stop,
                 std::chrono::milliseconds wait_hint);
  // Reports "stopped" with exit code 2 when Stopped was not called (an exception).
  ~ServiceSession();
  ServiceSession(const ServiceSession&) = delete;
  ServiceSession& operator=(const ServiceSession&) = delete;

  // Start-up is done: "running", taking stop requests. Nothing when a stop came meanwhile.
  void Running();
  // The agent has ended: "stopped" with its exit code (not 0: a failure, which the manager
  // answers with the service's restart actions).
  void Stopped(int exit_code);

 private:
  void Handle(platform::ServiceRequest request);
  void Report(platform::ServiceState state, int exit_code = 0);  // with mutex_ held
  void KeepReporting();

  platform::ServiceManager& manager_;
  std::function<void()> request_stop_;
  const std::chrono::milliseconds wait_hint_;
  std::mutex mutex_;
  std::condition_variable changed_;
  platform::ServiceStatus status_;
  bool stop_requested_ = false;
  std::thread heartbeat_;
};

}  // namespace dravo::app
