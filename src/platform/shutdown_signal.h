#pragma once
// A request to stop the program: SIGINT or SIGTERM on POSIX, Ctrl+C, Ctrl+Break or the
// console's close on Windows, or the program itself (its window was closed). The timer loop
// waits for "next tick or stop" on it; nothing is done inside a signal handler.
#include <cstdint>
#include <memory>

namespace dravo::platform {

class ShutdownSignal {
 public:
  // Installs the system's handlers. At most one instance may exist at a time. Throws
  // dravo::Error when it cannot be set up.
  ShutdownSignal();
  ~ShutdownSignal();
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // What a window's event loop can wait on, ready once a stop was requested and ready from
  // then on: a readable file descriptor on POSIX, a signalled event HANDLE on Windows.
  std::intptr_t WaitHandle() const;
  bool Requested() const;
  // Waits up to `timeout_ms` for a stop request; true when one came.
  bool WaitFor(int timeout_ms) const;
  // Requests a stop from the program itself.
  void Request();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::platform
