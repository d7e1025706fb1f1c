#include "window/console_status_line.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/shutdown_signal.h"

namespace dravo::window {
namespace {

// Ctrl+C ends the console loop after the tick in progress; the event does not end the process.
// The event goes to every process of the console, so the test has a console of its own.
// (Ctrl+Break takes the same way through the handler; Wine's console does not deliver a
// generated Ctrl+Break, so it is not tested here.)
TEST(ShutdownSignalTest, CtrlCEndsTheLoopAfterTheTickInProgress) {
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  platform::ShutdownSignal stop;
  ConsoleStatusLine view;
  int ticks = 0;
  view.RunTimer(
      std::chrono::milliseconds(1),
      [&] {
        if (++ticks == 3) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        // The event comes on a thread of its own; should it never come, the test ends anyway.
        if (ticks == 5000) {
          ADD_FAILURE() << "Ctrl+C did not stop the loop";
          stop.Request();
        }
      },
      stop);
  EXPECT_GE(ticks, 3);
  EXPECT_TRUE(stop.Requested());
  FreeConsole();
}

// The handle a window's message loop waits on is an event that is signalled by a request.
TEST(ShutdownSignalTest, TheWaitHandleIsSignalledByARequest) {
  platform::ShutdownSignal stop;
  auto event = reinterpret_cast<HANDLE>(stop.WaitHandle());
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  stop.Request();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(stop.WaitFor(0));
}

}  // namespace
}  // namespace dravo::window
