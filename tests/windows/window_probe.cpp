// window_probe: what the Wine end-to-end tests (wine_e2e_test.cpp) see of dravo.exe's windows,
// asked through the Win32 API from a process of its own on the same Wine desktop.
//
//   window_probe window TIMEOUT_MS
//       Waits for the visible status window and prints one line:
//       outer=L,T,R,B client=L,T,W,H screen=W,H title=TEXT
//       (the client area's origin on the screen and its size, in pixels).
//   window_probe message-box TITLE TIMEOUT_MS
//       Waits for a message box with that title, prints "icon=L,T,W,H text=TEXT" (where its
//       icon is on the screen, "icon=none" without one), and presses its OK button.
// (Icons themselves cannot be compared across processes; the tests look at the screen.)
//   window_probe close TIMEOUT_MS
//       Asks the status window to close, as its close button does.
// Exit code 0 when the window was found, 1 when not within the time, 2 for a usage error.
// Texts are printed in UTF-8.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr wchar_t kStatusWindowClass[] = L"DravoStatusWindow";
constexpr int kMessageBoxTextId = 0xFFFF;
constexpr int kMessageBoxIconId = 0x0440;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring Wide(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
  out.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
  return out;
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Polls `find` until it gives a window or `timeout_ms` has passed.
template <typename Find>
HWND WaitFor(Find find, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (HWND window = find()) return window;
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

HWND StatusWindow() {
  HWND window = FindWindowW(kStatusWindowClass, nullptr);
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

std::string ScreenRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
         std::to_string(rect.right - rect.left) + "," + std::to_string(rect.bottom - rect.top);
}

int PrintWindow(int timeout_ms) {
  HWND window = WaitFor(StatusWindow, timeout_ms);
  if (window == nullptr) return 1;
  RECT outer{}, client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  std::printf("outer=%ld,%ld,%ld,%ld client=%ld,%ld,%ld,%ld screen=%d,%d title=%s\n", outer.left,
              outer.top, outer.right, outer.bottom, origin.x, origin.y, client.right, client.bottom,
              GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
              Utf8(WindowText(window)).c_str());
  return 0;
}

int PressOkOnMessageBox(const std::wstring& title, int timeout_ms) {
  HWND box = WaitFor([&] { return FindWindowW(L"#32770", title.c_str()); }, timeout_ms);
  if (box == nullptr) return 1;
  // The box exists before it is shown: wait until it and its icon are on the screen (a box
  // without an icon is reported as "icon=none" when the time is up).
  HWND icon = WaitFor(
      [&]() -> HWND {
        HWND control = GetDlgItem(box, kMessageBoxIconId);
        return IsWindowVisible(box) && control != nullptr && IsWindowVisible(control) ? control
                                                                                      : nullptr;
      },
      timeout_ms);
  const bool shown = icon != nullptr;
  HWND text = GetDlgItem(box, kMessageBoxTextId);
  std::printf("icon=%s text=%s\n", shown ? ScreenRect(icon).c_str() : "none",
              Utf8(text != nullptr ? WindowText(text) : L"").c_str());
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return 0;
}

// Answers the question box titled `title` with Yes or No, and prints its text.
int Answer(const std::wstring& title, bool yes, int timeout_ms) {
  HWND box = WaitFor(
      [&]() -> HWND {
        HWND found = FindWindowW(L"#32770", title.c_str());
        return found != nullptr && IsWindowVisible(found) ? found : nullptr;
      },
      timeout_ms);
  if (box == nullptr) return 1;
  HWND text = GetDlgItem(box, kMessageBoxTextId);
  std::printf("text=%s\n", Utf8(text != nullptr ? WindowText(text) : L"").c_str());
  PostMessageW(box, WM_COMMAND, yes ? IDYES : IDNO, 0);
  return 0;
}

// The user's close: the close box, as Alt+F4 and the window menu send it.
int CloseBox(int timeout_ms) {
  HWND window = WaitFor(StatusWindow, timeout_ms);
  if (window == nullptr) return 1;
  PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  return 0;
}

int Close(int timeout_ms) {
  HWND window = WaitFor(StatusWindow, timeout_ms);
  if (window == nullptr) return 1;
  PostMessageW(window, WM_CLOSE, 0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  int result = 2;
  if (command == "window" && argc == 3) result = PrintWindow(std::atoi(argv[2]));
  if (command == "message-box" && argc == 4)
    result = PressOkOnMessageBox(Wide(argv[2]), std::atoi(argv[3]));
  if (command == "close" && argc == 3) result = Close(std::atoi(argv[2]));
  if (command == "close-box" && argc == 3) result = CloseBox(std::atoi(argv[2]));
  if (command == "answer" && argc == 5)
    result = Answer(Wide(argv[2]), std::string(argv[3]) == "yes", std::atoi(argv[4]));
  if (result == 2)
    std::fprintf(stderr,
                 "usage: window_probe window|close|close-box TIMEOUT_MS, message-box TITLE "
                 "TIMEOUT_MS, or answer TITLE yes|no TIMEOUT_MS\n");
  std::fflush(stdout);
  return result;
}
