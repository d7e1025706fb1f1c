#include "window/console_status_line.h"

#include <gtest/gtest.h>

#include "platform/shutdown_signal.h"

namespace dravo::window {
namespace {

// A stop request ends the loop after the tick that is running. (The system's own stop requests,
// signals and console events, are tested in console_status_line_<system>_test.cpp.)
TEST(ConsoleStatusLineTest, AStopEndsTheLoopAfterTheTickInProgress) {
  platform::ShutdownSignal stop;
  ConsoleStatusLine view;
  int ticks = 0;
  view.RunTimer(
      std::chrono::milliseconds(1),
      [&] {
        if (++ticks == 3) stop.Request();
      },
      stop);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(stop.Requested());
}

}  // namespace
}  // namespace dravo::window
