#include "platform/console_status_view.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/shutdown_signal.h"

namespace dravo::platform {
namespace {

// A stop request, by the program or by SIGINT/SIGTERM, ends the loop after the tick that is
// running; the signal does not kill the process.
TEST(ConsoleStatusViewTest, AStopEndsTheLoopAfterTheTickInProgress) {
  for (int signal_number : {0, SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    ShutdownSignal stop;
    ConsoleStatusView view;
    int ticks = 0;
    view.RunTimer(std::chrono::milliseconds(1), [&] {
      if (++ticks == 3) signal_number ? raise(signal_number) : (stop.Request(), 0);
    }, stop);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(stop.Requested());
  }
}

}  // namespace
}  // namespace dravo::platform
