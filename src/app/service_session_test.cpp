// The service's conversation with the service manager, on a fake of the manager: an agent
// whose tick the test holds open receives a stop, shutdown or pre-shutdown in the middle of it.
#include "app/service_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "support/doubles/platform_doubles.h"

namespace dravo::app {
namespace {

using platform::ServiceRequest;
using platform::ServiceState;
using platform::ServiceStatus;
using testing::FakeServiceManager;
using namespace std::chrono_literals;

constexpr auto kWaitHint = 30ms;

// An agent as RunAgent is one: start-up, then ticks until its stop flag is raised (the flag is
// what the shutdown signal is to the timer loop). The test holds a tick open with `hold`.
class HeldAgent {
 public:
  std::atomic<bool> stop{false};
  std::atomic<int> ticks{0};
  std::atomic<int> stop_requests{0};
  std::promise<void> in_tick;  // set when the held tick has begun
  std::promise<void> release;  // the test ends the held tick

  // Runs like the program's service body; returns the exit code reported to the manager.
  int Run(FakeServiceManager& manager, bool hold_a_tick, int exit_code = 0) {
    ServiceSession session(
        manager,
        [this] {
          ++stop_requests;
          stop = true;
        },
        kWaitHint);
    session.Running();
    std::shared_future<void> released = release.get_future().share();
    bool held = false;
    while (!stop) {
      ++ticks;
      if (hold_a_tick && !held) {
        held = true;
        in_tick.set_value();
        released.wait();
      }
      std::this_thread::sleep_for(1ms);
    }
    session.Stopped(exit_code);
    return exit_code;
  }
};

bool IsStopPendingAt(const ServiceStatus& s, unsigned checkpoint) {
  return s.state == ServiceState::StopPending && s.checkpoint >= checkpoint;
}

// start -> running -> a request during a tick -> stop pending (the tick goes on, checkpoints
// rise) -> the tick ends -> stopped with exit code 0. Each of the three requests that end it.
TEST(ServiceSession, ARequestDuringATickEndsTheServiceAfterThatTick) {
  for (ServiceRequest request :
       {ServiceRequest::Stop, ServiceRequest::Shutdown, ServiceRequest::Preshutdown}) {
    SCOPED_TRACE(static_cast<int>(request));
    FakeServiceManager manager;
    HeldAgent agent;
    std::future<int> exit_code =
        std::async(std::launch::async, [&] { return agent.Run(manager, true); });
    agent.in_tick.get_future().wait();
    manager.Send(request);
    // While the tick is held the service says it is stopping, with growing checkpoints.
    ASSERT_TRUE(manager.WaitFor([](const ServiceStatus& s) { return IsStopPendingAt(s, 3); }));
    EXPECT_EQ(agent.ticks, 1);
    agent.release.set_value();
    EXPECT_EQ(exit_code.get(), 0);
    EXPECT_EQ(agent.ticks, 1) << "no tick after the one in progress";

    const std::vector<ServiceStatus> reports = manager.Reports();
    ASSERT_GE(reports.size(), 5u);
    EXPECT_EQ(reports.front(), (ServiceStatus{ServiceState::StartPending, false, 0, 1, 30}));
    EXPECT_EQ(reports[1], (ServiceStatus{ServiceState::Running, true, 0, 0, 0}));
    EXPECT_EQ(reports[2], (ServiceStatus{ServiceState::StopPending, false, 0, 1, 30}));
    for (std::size_t i = 3; i + 1 < reports.size(); ++i) {
      EXPECT_EQ(reports[i].state, ServiceState::StopPending);
      EXPECT_EQ(reports[i].checkpoint, reports[i - 1].checkpoint + 1);
    }
    EXPECT_EQ(reports.back(), (ServiceStatus{ServiceState::Stopped, false, 0, 0, 0}));
  }
}

// A second request while stopping, and an interrogation, change nothing: the stop is asked of
// the agent once, and the manager is told the current state again.
TEST(ServiceSession, RepeatedRequestsStopOnceAndInterrogationRepeatsTheState) {
  FakeServiceManager manager;
  HeldAgent agent;
  std::future<int> exit_code =
      std::async(std::launch::async, [&] { return agent.Run(manager, true); });
  agent.in_tick.get_future().wait();
  manager.Send(ServiceRequest::Interrogate);
  EXPECT_EQ(manager.Reports().back().state, ServiceState::Running);
  manager.Send(ServiceRequest::Stop);
  manager.Send(ServiceRequest::Preshutdown);
  manager.Send(ServiceRequest::Interrogate);
  EXPECT_EQ(manager.Reports().back().state, ServiceState::StopPending);
  agent.release.set_value();
  EXPECT_EQ(exit_code.get(), 0);
  EXPECT_EQ(agent.stop_requests, 1);
}

// A stop that comes while the agent still starts (the database may take its time) ends it as
// soon as it would run: it never reports running.
TEST(ServiceSession, AStopDuringStartUpIsKeptUntilStartUpEnds) {
  FakeServiceManager manager;
  std::atomic<bool> stop{false};
  {
    ServiceSession session(
        manager, [&] { stop = true; }, kWaitHint);
    manager.Send(ServiceRequest::Stop);
    session.Running();
    EXPECT_TRUE(stop);
    session.Stopped(0);
  }
  std::vector<ServiceState> states;
  for (const auto& report : manager.Reports())
    if (states.empty() || states.back() != report.state) states.push_back(report.state);
  EXPECT_THAT(states, ::testing::ElementsAre(ServiceState::StartPending, ServiceState::StopPending,
                                             ServiceState::Stopped));
}

// The agent's failure reaches the manager as a stop with an exit code (which makes it restart
// the service); an exception out of the agent as exit code 2.
TEST(ServiceSession, AFailureIsReportedWithItsExitCode) {
  {
    FakeServiceManager manager;
    HeldAgent agent;
    agent.stop = true;
    EXPECT_EQ(agent.Run(manager, false, 1), 1);
    EXPECT_EQ(manager.Reports().back(), (ServiceStatus{ServiceState::Stopped, false, 1, 0, 0}));
  }
  {
    FakeServiceManager manager;
    try {
      ServiceSession session(
          manager, [] {}, kWaitHint);
      throw std::runtime_error("start-up failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(manager.Reports().back(), (ServiceStatus{ServiceState::Stopped, false, 2, 0, 0}));
  }
}

}  // namespace
}  // namespace dravo::app
