// Windows: Ctrl+C, Ctrl+Break and the closing of the console (also log-off and shutdown, which
// close it) set a manual-reset event. The system calls the handler on a thread of its own.
#include "platform/shutdown_signal.h"

#include <windows.h>

#include "base/error.h"
#include "platform/system_message_win32.h"

namespace dravo::platform {
namespace {

// The handler can reach nothing but these. `g_stopped` is set once the program is done with
// the signal (its destructor), which the handler waits for after a close: the system ends the
// process as soon as the handler returns from a close event.
HANDLE g_stop = nullptr;
HANDLE g_stopped = nullptr;

// Long enough for the tick in progress to end; the system allows about five seconds.
constexpr DWORD kCloseGraceMs = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(g_stop);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(g_stop);
      WaitForSingleObject(g_stopped, kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

HANDLE NewEvent() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr)
    throw Error("cannot create the shutdown event: " + SystemMessage(GetLastError()));
  return event;
}

}  // namespace

struct ShutdownSignal::Impl {
  HANDLE stop = nullptr;
  HANDLE stopped = nullptr;
};

ShutdownSignal::ShutdownSignal() : impl_(std::make_unique<Impl>()) {
  impl_->stop = NewEvent();
  try {
    impl_->stopped = NewEvent();
  } catch (...) {
    CloseHandle(impl_->stop);
    throw;
  }
  g_stop = impl_->stop;
  g_stopped = impl_->stopped;
  // Without a console there is nothing to handle; the window's close stops the program then.
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ShutdownSignal::~ShutdownSignal() {
  SetEvent(impl_->stopped);  // lets a handler that waits after a close return
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  g_stop = nullptr;
  g_stopped = nullptr;
  CloseHandle(impl_->stop);
  CloseHandle(impl_->stopped);
}

std::intptr_t ShutdownSignal::WaitHandle() const {
  return reinterpret_cast<std::intptr_t>(impl_->stop);
}

bool ShutdownSignal::WaitFor(int timeout_ms) const {
  return WaitForSingleObject(impl_->stop, static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
}

bool ShutdownSignal::Requested() const { return WaitFor(0); }

void ShutdownSignal::Request() { SetEvent(impl_->stop); }

}  // namespace dravo::platform
