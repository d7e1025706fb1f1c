#include "window/console_status_line.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/shutdown_signal.h"

namespace dravo::window {
namespace {

// SIGINT and SIGTERM end the console loop after the tick in progress; the signal does not
// kill the process.
TEST(ShutdownSignalTest, SignalsEndTheLoopAfterTheTickInProgress) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    platform::ShutdownSignal stop;
    ConsoleStatusLine view;
    int ticks = 0;
    view.RunTimer(
        std::chrono::milliseconds(1),
        [&] {
          if (++ticks == 3) raise(signal_number);
        },
        stop);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(stop.Requested());
  }
}

}  // namespace
}  // namespace dravo::window
