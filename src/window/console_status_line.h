#pragma once
// The status view without a display: the label's text is printed to standard output when it
// changes, a message box becomes an error line in the log, and the timer is a plain loop.
#include <string>

#include "window/status_view.h"

namespace dravo::window {

class ConsoleStatusLine : public StatusView {
 public:
  // Opens a console where the program has none (see EnsureConsole), unless `open_console` is
  // false: a service has no one to show a console to.
  explicit ConsoleStatusLine(bool open_console = true);
  void SetLabelText(const std::string& text) override;
  void ShowMessageBox(const std::string& text, const std::string& title) override;
  TwipSize ScreenSize() const override { return {}; }
  TwipSize OuterSize() const override { return {}; }
  void MoveWindow(float, float) override {}
  void RunTimer(std::chrono::milliseconds interval, const std::function<void()>& tick,
                platform::ShutdownSignal& stop) override;

 private:
  std::string label_ = ">>Database";
};

}  // namespace dravo::window
