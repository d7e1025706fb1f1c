#include "platform/console_status_view.h"

#include <gtest/gtest.h>

#include "platform/shutdown_signal.h"

namespace dravo::platform {
namespace {

// A stop request ends the loop after the tick that is running. (The system's own stop requests,
// signals and console events, are tested in shutdown_signal_<system>_test.cpp.)
TEST(ConsoleStatusViewTest, AStopEndsTheLoopAfterTheTickInProgress) {
  ShutdownSignal stop;
  ConsoleStatusView view;
  int ticks = 0;
  view.RunTimer(std::chrono::milliseconds(1), [&] {
    if (++ticks == 3) stop.Request();
  }, stop);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(stop.Requested());
}

}  // namespace
}  // namespace dravo::platform
