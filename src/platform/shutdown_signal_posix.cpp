// POSIX: SIGINT and SIGTERM become a readable pipe (the self-pipe pattern).
#include "platform/shutdown_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"
#include "platform/system_error_posix.h"

namespace dravo::platform {
namespace {

// The handler can reach nothing but this; it only writes one byte.
volatile sig_atomic_t g_write_fd = -1;

// Only async-signal-safe work is done here: one write to the pipe, with errno saved and restored
// so the interrupted code sees its own value.
void OnSignal(int) {
  int saved = errno;
  if (g_write_fd >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_write_fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct ShutdownSignal::Impl {
  int read_fd = -1;
  int write_fd = -1;
};

ShutdownSignal::ShutdownSignal() : impl_(std::make_unique<Impl>()) {
  int fds[2];
  // Non-blocking, so that a write to a full pipe fails at once rather than hanging the handler; a
  // byte already in the pipe keeps it readable anyway.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw Error("cannot create the shutdown pipe (" + SystemError("pipe2") + ")");
  }
  impl_->read_fd = fds[0];
  impl_->write_fd = fds[1];
  g_write_fd = impl_->write_fd;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Default actions are restored and the descriptor is withdrawn from the handler before both ends
// close, so a late signal cannot write to a closed or reused descriptor.
ShutdownSignal::~ShutdownSignal() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  g_write_fd = -1;
  close(impl_->read_fd);
  close(impl_->write_fd);
}

std::intptr_t ShutdownSignal::WaitHandle() const { return impl_->read_fd; }

// Nothing ever reads the pipe, so after one byte arrives every later poll finds it readable and a
// request stays visible.
bool ShutdownSignal::WaitFor(int timeout_ms) const {
  pollfd p{impl_->read_fd, POLLIN, 0};
  int n = poll(&p, 1, timeout_ms);
  return n > 0 && (p.revents & POLLIN);
}

bool ShutdownSignal::Requested() const { return WaitFor(0); }

void ShutdownSignal::Request() {
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(impl_->write_fd, &byte, 1);
}

}  // namespace dravo::platform
