// The Win32 status window in this process (under Wine with a display): its layout through the
// Win32 API, and its timer: ticks on the window's thread that never overlap, a slow tick that
// delays the next without queueing more, a message box inside a tick, and the ways the loop ends.
#include "window/status_window.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <thread>
#include <vector>

#include "platform/shutdown_signal.h"
#include "windows/own_window.h"

namespace dravo::window {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testing::OwnWindow;

class StatusWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = OpenStatusWindow();
    if (!view_) GTEST_SKIP() << "no window can be made here (no display)";
    window_ = OwnWindow(L"DravoStatusWindow", L"Dravo");
    ASSERT_NE(window_, nullptr);
  }

  std::unique_ptr<StatusView> view_;
  HWND window_ = nullptr;
};

TEST_F(StatusWindowTest, ClientAreaScreenAndPlacementAreInTwips) {
  RECT client{};
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, 353);  // 5295 twips
  EXPECT_EQ(client.bottom, 80);  // 1200 twips
  // Not shown before it is placed; the timer shows it.
  EXPECT_FALSE(IsWindowVisible(window_));

  RECT outer{};
  GetWindowRect(window_, &outer);
  const TwipSize size = view_->OuterSize();
  EXPECT_FLOAT_EQ(size.width, (outer.right - outer.left) * 15.0f);
  EXPECT_FLOAT_EQ(size.height, (outer.bottom - outer.top) * 15.0f);
  const TwipSize screen = view_->ScreenSize();
  EXPECT_FLOAT_EQ(screen.width, GetSystemMetrics(SM_CXSCREEN) * 15.0f);
  EXPECT_FLOAT_EQ(screen.height, GetSystemMetrics(SM_CYSCREEN) * 15.0f);

  view_->MoveWindow(1500.0f, 3010.0f);  // 100 px, 200.67 px
  GetWindowRect(window_, &outer);
  EXPECT_EQ(outer.left, 100);
  EXPECT_EQ(outer.top, 201);
}

// The program's icon (linked into every program that has the window) in both sizes, each as the
// olive square of the program's own icon; Windows picks among the 8-bit and 32-bit images.
TEST(ProgramIconTest, HasItsOwnImagesIn16And32Pixels) {
  for (int size : {16, 32}) {
    SCOPED_TRACE(size);
    auto icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                              IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
    EXPECT_EQ(bitmap.bmHeight, size);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, info.hbmColor);
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(128, 128, 0));  // the corner: olive
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

TEST_F(StatusWindowTest, TicksNeverOverlapAndASlowTickQueuesNoMore) {
  platform::ShutdownSignal stop;
  std::vector<Clock::time_point> starts, ends;
  bool in_tick = false, overlapped = false;
  view_->RunTimer(
      100ms,
      [&] {
        overlapped = overlapped || in_tick;
        in_tick = true;
        starts.push_back(Clock::now());
        if (starts.size() == 1) {
          EXPECT_TRUE(IsWindowVisible(window_));
        }
        // The second tick blocks for five timer periods, as a slow posting does.
        if (starts.size() == 2) std::this_thread::sleep_for(500ms);
        if (starts.size() == 8) stop.Request();
        ends.push_back(Clock::now());
        in_tick = false;
      },
      stop);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(starts.size(), 8u);
  // Five periods passed during the slow tick; a queue would now run five ticks back to back.
  // At most one came due meanwhile, and the next waits for its period.
  int soon_after = 0;
  for (const auto& start : starts)
    if (start >= ends[1] && start < ends[1] + 150ms) ++soon_after;
  EXPECT_LE(soon_after, 2);
}

TEST_F(StatusWindowTest, AMessageBoxInATickIsModalAndNoTickRunsMeanwhile) {
  platform::ShutdownSignal stop;
  std::atomic<bool> dismissed = false;
  std::thread user([&] {
    HWND box = nullptr;
    for (int i = 0; i < 200 && box == nullptr; ++i) {
      std::this_thread::sleep_for(50ms);
      box = OwnWindow(L"#32770", L"Wininet.dll");
    }
    std::this_thread::sleep_for(300ms);  // three timer periods with the box open
    dismissed = box != nullptr;
    if (box != nullptr) PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  int ticks = 0;
  view_->RunTimer(
      100ms,
      [&] {
        ++ticks;
        if (ticks == 1) {
          view_->ShowMessageBox("wininet.dll could not be loaded", "Wininet.dll");
          EXPECT_TRUE(dismissed);
        }
        if (ticks == 2) stop.Request();
      },
      stop);
  user.join();
  EXPECT_EQ(ticks, 2);
}

TEST_F(StatusWindowTest, ClosingTheWindowEndsTheLoop) {
  platform::ShutdownSignal stop;
  int ticks = 0;
  view_->RunTimer(
      100ms,
      [&] {
        if (++ticks == 2) PostMessageW(window_, WM_CLOSE, 0, 0);
      },
      stop);
  EXPECT_EQ(ticks, 2);
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_FALSE(stop.Requested());
}

}  // namespace
}  // namespace dravo::window
