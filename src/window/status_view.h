#pragma once
// What the program shows and how its timer runs: a window when there is a display, the console
// otherwise. All calls come from the one thread that runs the program.
#include <chrono>
#include <functional>
#include <string>

namespace dravo::platform {
class ShutdownSignal;
}

namespace dravo::window {

// A size in twips (1/1440 inch; 15 twips to the pixel at 96 dots per inch).
struct TwipSize {
  float width = 0;
  float height = 0;
};

inline constexpr float kTwipsPerPixel = 15.0f;

class StatusView {
 public:
  virtual ~StatusView() = default;

  // The database label (LblDatbase).
  virtual void SetLabelText(const std::string& text) = 0;
  // A modal message with the critical-stop icon; returns when the user has closed it.
  virtual void ShowMessageBox(const std::string& text, const std::string& title) = 0;
  // A modal question with the buttons Yes and No (No the default); true for Yes. A view with
  // no one to ask (the console) answers Yes.
  virtual bool AskYesNo(const std::string&, const std::string&) { return true; }
  // What the window asks when the user closes it (its close box, Alt+F4, the window menu): the
  // timer loop ends only when `may_close` answers true. Not asked when the session ends
  // (shutdown, log-off) or another program closes the window (an installer replacing the
  // program's files). Views without a close box ignore it.
  virtual void OnUserClose(std::function<bool()>) {}

  // The whole screen and the window's outer size (frame and title bar included).
  virtual TwipSize ScreenSize() const = 0;
  virtual TwipSize OuterSize() const = 0;
  // Moves the window's outer top-left corner.
  virtual void MoveWindow(float left_twips, float top_twips) = 0;

  // Calls `tick` every `interval` until `stop` is raised (or the window is closed). Ticks never
  // overlap: the next is scheduled only after one ends, and a slow tick delays the next one
  // without queueing more. A stop request ends the loop after the tick in progress.
  virtual void RunTimer(std::chrono::milliseconds interval, const std::function<void()>& tick,
                        platform::ShutdownSignal& stop) = 0;
};

}  // namespace dravo::window
