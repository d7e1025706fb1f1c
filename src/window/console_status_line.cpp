#include "window/console_status_line.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/command_line.h"
#include "platform/shutdown_signal.h"

namespace dravo::window {

ConsoleStatusLine::ConsoleStatusLine(bool open_console) {
  if (open_console) platform::EnsureConsole();
}

void ConsoleStatusLine::SetLabelText(const std::string& text) {
  if (text == label_) return;
  label_ = text;
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void ConsoleStatusLine::ShowMessageBox(const std::string& text, const std::string& title) {
  spdlog::error("{}: {}", title, text);
}

void ConsoleStatusLine::RunTimer(std::chrono::milliseconds interval,
                                 const std::function<void()>& tick,
                                 platform::ShutdownSignal& stop) {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now() + interval;
  auto until_next = [&] {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::max<std::int64_t>(wait, 0));
  };
  while (!stop.WaitFor(until_next())) {
    tick();
    // A tick that overran the interval is followed at once by the one tick that came due
    // meanwhile (never more: missed ticks do not pile up), and the cadence restarts there.
    auto now = Clock::now();
    next += interval;
    if (next < now) next = now;
  }
}

}  // namespace dravo::window
