// The windows on a real X server (Xvfb from scripts/test): the status window and the
// connectivity check's message box.
#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Window.H>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "window/status_window.h"
#include "base/error.h"
#include "support/services/child_process.h"
#include "support/doubles/test_env.h"

namespace dravo::testing {
namespace {

using namespace std::chrono_literals;

// The numbers xwininfo prints, by their label ("Absolute upper-left X", "Width", ...).
std::map<std::string, int> WindowInfo(const std::string& args) {
  std::map<std::string, int> info;
  std::string text = Capture("xwininfo " + args + " 2>/dev/null");
  std::regex line(R"(^\s*([A-Za-z -]+):\s+(-?\d+)\s*$)");
  std::smatch m;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (std::regex_match(l, m, line)) info[m[1]] = std::stoi(m[2]);
  }
  return info;
}

struct Rgb {
  int r, g, b;
};

// How many pixels of the rectangle are within `tolerance` of the colour on every channel.
// Text is anti-aliased, so thin strokes of a small font may never reach the exact colour.
int PixelsNear(const std::filesystem::path& png, int x, int y, int w, int h, Rgb colour,
               int tolerance) {
  std::string text = Capture("convert '" + png.string() + "' -crop " + std::to_string(w) + "x" +
                             std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                             " +repage -depth 8 txt:-");
  std::regex hex("#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})");
  int count = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), hex); it != std::sregex_iterator();
       ++it) {
    int r = std::stoi((*it)[1], nullptr, 16), g = std::stoi((*it)[2], nullptr, 16),
        b = std::stoi((*it)[3], nullptr, 16);
    if (std::abs(r - colour.r) <= tolerance && std::abs(g - colour.g) <= tolerance &&
        std::abs(b - colour.b) <= tolerance) {
      ++count;
    }
  }
  return count;
}

struct Seen {
  std::string title_info;
  std::string screenshot;
};

// Runs inside the box's own event loop: looks the box up by its title, then closes it.
void InspectAndClose(void* data) {
  auto* seen = static_cast<Seen*>(data);
  try {
    seen->title_info = Capture("xwininfo -name Wininet.dll");
    seen->screenshot = (std::filesystem::path(DRAVO_BINARY_DIR) / "dravo-message-box.png").string();
    Capture("import -window root '" + seen->screenshot + "'");
  } catch (const Error&) {
  }
  // The box is the newest window; closing it ends ShowMessageBox.
  Fl::first_window()->hide();
}

// The connectivity check's message box: modal, titled "Wininet.dll", with the failure's text;
// the call returns once the box is closed.
void CheckMessageBox() {
  std::unique_ptr<window::StatusView> view = window::OpenStatusWindow();
  ASSERT_NE(view, nullptr) << "no display";
  Seen seen;
  Fl::add_timeout(0.5, InspectAndClose, &seen);
  view->ShowMessageBox("cannot list the network interfaces (getifaddrs): out of memory",
                       "Wininet.dll");
  EXPECT_THAT(seen.title_info, ::testing::HasSubstr("\"Wininet.dll\""));
}

// The dravo program's window: its title, its place at the bottom-right of the screen and the
// colours of its two labels, read from a screenshot.
void CheckStatusWindow() {
  auto dir = MakeTempDir("dravo-window");
  // A settings store naming a database on a server that refuses the connection: the start-up
  // fails after reading the name, so the label shows ">> WindowTest" while the program idles.
  auto settings = dir / "Settings.kbx";
  Capture(BuiltBinary("dravo-settings").string() + " create '" + settings.string() +
          "' --driver 'PostgreSQL Unicode' --server 127.0.0.1,1 --user nobody --password x"
          " --database WindowTest");
  ChildProcess dravo({BuiltBinary("dravo").string(), "--settings", settings.string()},
                     dir / "out.txt");
  std::map<std::string, int> window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    try {
      window = WindowInfo("-name Dravo");
    } catch (const Error&) {
    }
  }
  ASSERT_FALSE(window.empty()) << "no window titled Dravo\n" << dravo.Output();
  std::this_thread::sleep_for(500ms);  // a few ticks: the label shows ">> WindowTest"
  window = WindowInfo("-name Dravo");
  std::map<std::string, int> root = WindowInfo("-root");

  // Client area 5295 x 1200 twips; 130 twips (8.67 px, rounded to 9) from the right edge of
  // the screen and 660 twips (44 px) from its bottom. Without a window manager the outer size
  // is the client size.
  EXPECT_EQ(window["Width"], 353);
  EXPECT_EQ(window["Height"], 80);
  int x = window["Absolute upper-left X"], y = window["Absolute upper-left Y"];
  EXPECT_EQ(x, root["Width"] - 353 - 9);
  EXPECT_EQ(y, root["Height"] - 80 - 44);

  auto shot = std::filesystem::path(DRAVO_BINARY_DIR) / "dravo-window.png";
  Capture("import -window root '" + shot.string() + "'");
  // Label1 "Dravo" in 128,128,0 within 24,16 301x18; LblDatbase in 192,64,0 at 134,48 81x12
  // (its text may reach past the box, so the row is sampled to the window's edge).
  const Rgb olive{128, 128, 0}, rust{192, 64, 0};
  EXPECT_GT(PixelsNear(shot, x + 24, y + 16, 301, 18, olive, 0), 20);
  EXPECT_GT(PixelsNear(shot, x + 134, y + 48, 353 - 134, 12, rust, 12), 20);
  EXPECT_EQ(PixelsNear(shot, x + 24, y + 16, 301, 18, rust, 12), 0);
  EXPECT_EQ(PixelsNear(shot, x + 134, y + 48, 353 - 134, 12, olive, 12), 0);
  // Nothing of either label outside its row.
  EXPECT_EQ(PixelsNear(shot, x, y + 64, 353, 16, olive, 12) +
                PixelsNear(shot, x, y + 64, 353, 16, rust, 12),
            0);

  dravo.Signal(SIGTERM);
  EXPECT_EQ(dravo.WaitFor(10s), 0) << dravo.Output();
}

// The window is shown once it is placed, never first somewhere else; a label shows its text
// as it is, "@" included (FLTK would read "@..." as a symbol).
void CheckShownOncePlacedAndLiteralLabels() {
  std::unique_ptr<window::StatusView> view = window::OpenStatusWindow();
  ASSERT_NE(view, nullptr) << "no display";
  EXPECT_THROW(Capture("xwininfo -name Dravo 2>/dev/null"), Error) << "shown before it was placed";
  view->MoveWindow(300 * 15.0f, 200 * 15.0f);
  std::map<std::string, int> window = WindowInfo("-name Dravo");
  EXPECT_EQ(window["Absolute upper-left X"], 300);
  EXPECT_EQ(window["Absolute upper-left Y"], 200);

  view->SetLabelText(">> books@home");
  std::vector<std::string> labels;
  Fl_Group* shown = Fl::first_window();
  ASSERT_NE(shown, nullptr);
  for (int i = 0; i < shown->children(); ++i)
    if (shown->child(i)->label()) labels.emplace_back(shown->child(i)->label());
  EXPECT_THAT(labels, ::testing::Contains(">> books@@home"));  // drawn as ">> books@home"
}

// The windows are named "Dravo" and share the display, so they are checked one after the other.
TEST(AppWindowTest, StatusWindowAndMessageBox) {
  if (Env("DISPLAY").empty()) GTEST_SKIP() << "DISPLAY is not set (scripts/test starts Xvfb)";
  CheckStatusWindow();
  CheckMessageBox();
  CheckShownOncePlacedAndLiteralLabels();
}

}  // namespace
}  // namespace dravo::testing
