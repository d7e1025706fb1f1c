// Windows: the status window through the Win32 API, laid out in twips as the program has always
// shown it, the timer a Win32 timer on the window's thread.
#include "window/status_window.h"

#include <windows.h>

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "base/error.h"
#include "platform/shutdown_signal.h"
#include "platform/system_message_win32.h"

namespace dravo::window {
namespace {

constexpr wchar_t kClassName[] = L"DravoStatusWindow";
constexpr int kIconResource = 1;  // status_window_win32.rc
constexpr UINT_PTR kTimerId = 1;

// A rectangle given in twips, as the layout names it.
struct TwipRect {
  int left, top, width, height;
  RECT Pixels() const {
    auto px = [](int twips) { return static_cast<LONG>(std::lround(twips / kTwipsPerPixel)); };
    return {px(left), px(top), px(left + width), px(top + height)};
  }
};

// Client area 5295 x 1200; Label1 at 360,240 (4515 x 270); LblDatbase at 2010,720 (1215 x 180).
constexpr int kClientWidthTwips = 5295, kClientHeightTwips = 1200;
constexpr TwipRect kLabel1{360, 240, 4515, 270};
constexpr TwipRect kLblDatbase{2010, 720, 1215, 180};

struct LabelStyle {
  double points;
  COLORREF colour;
};
constexpr LabelStyle kLabel1Style{13.5, RGB(128, 128, 0)};
constexpr LabelStyle kLblDatbaseStyle{9, RGB(192, 64, 0)};

// A fixed frame with a title bar, the system menu and a minimise button: the window shows
// status and takes no input.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kExStyle = 0;

// Terminal, normal weight, OEM character set, `points` high at 96 dots per inch.
HFONT TerminalFont(double points) {
  const int height = -static_cast<int>(std::lround(points * 96 / 72));
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, OEM_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     FIXED_PITCH | FF_MODERN, L"Terminal");
}

HICON ProgramIcon(int size) {
  auto icon =
      static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource),
                                    IMAGE_ICON, size, size, LR_DEFAULTCOLOR | LR_SHARED));
  // A program built without the resource (a test) gets the system's application icon.
  return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

class Win32StatusView : public StatusView {
 public:
  Win32StatusView();
  ~Win32StatusView() override;
  Win32StatusView(const Win32StatusView&) = delete;
  Win32StatusView& operator=(const Win32StatusView&) = delete;

  void SetLabelText(const std::string& text) override;
  void ShowMessageBox(const std::string& text, const std::string& title) override;
  bool AskYesNo(const std::string& text, const std::string& title) override;
  void OnUserClose(std::function<bool()> may_close) override { may_close_ = std::move(may_close); }
  TwipSize ScreenSize() const override;
  TwipSize OuterSize() const override;
  void MoveWindow(float left_twips, float top_twips) override;
  void RunTimer(std::chrono::milliseconds interval, const std::function<void()>& tick,
                platform::ShutdownSignal& stop) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  void Paint();
  void OnTimer();

  HWND window_ = nullptr;
  HFONT label1_font_ = nullptr;
  HFONT lbl_datbase_font_ = nullptr;
  HICON icon_ = nullptr;
  HICON small_icon_ = nullptr;
  std::wstring lbl_datbase_text_ = L">>Database";
  std::string lbl_datbase_utf8_ = ">>Database";

  std::function<bool()> may_close_;
  bool asking_ = false;  // the close question is on the screen

  // While RunTimer runs.
  const std::function<void()>* tick_ = nullptr;
  bool in_tick_ = false;
  std::exception_ptr failure_;
};

Win32StatusView::Win32StatusView() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  icon_ = ProgramIcon(GetSystemMetrics(SM_CXICON));
  small_icon_ = ProgramIcon(GetSystemMetrics(SM_CXSMICON));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &Win32StatusView::WindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = icon_;
  window_class.hIconSm = small_icon_;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kClassName;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw Error("cannot register the status window's class: " +
                platform::SystemMessage(GetLastError()));

  label1_font_ = TerminalFont(kLabel1Style.points);
  lbl_datbase_font_ = TerminalFont(kLblDatbaseStyle.points);

  // The outer size that gives the client area its size. The window is created hidden and is
  // shown only once placed, when the timer starts.
  RECT outer = TwipRect{0, 0, kClientWidthTwips, kClientHeightTwips}.Pixels();
  AdjustWindowRectEx(&outer, kStyle, FALSE, kExStyle);
  window_ = CreateWindowExW(kExStyle, kClassName, L"Dravo", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                            instance, this);
  if (window_ == nullptr)
    throw Error("cannot create the status window: " + platform::SystemMessage(GetLastError()));
}

Win32StatusView::~Win32StatusView() {
  if (window_ != nullptr) {
    // Destroyed by its owner, not closed by the user: no quit message for the thread.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  DeleteObject(label1_font_);
  DeleteObject(lbl_datbase_font_);
  UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
}

LRESULT CALLBACK Win32StatusView::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* view = static_cast<Win32StatusView*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    view->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  }
  auto* view = reinterpret_cast<Win32StatusView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (view == nullptr) return DefWindowProcW(window, message, w, l);
  return view->Handle(message, w, l);
}

LRESULT Win32StatusView::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_TIMER:
      if (w == kTimerId) OnTimer();
      return 0;
    case WM_SYSCOMMAND:
      // The user's close (close box, Alt+F4, the window menu) asks first; a WM_CLOSE sent by
      // another program (the installer) and the end of the session do not come this way.
      if ((w & 0xFFF0) == SC_CLOSE && may_close_) {
        if (asking_) return 0;
        asking_ = true;
        const bool close = may_close_();
        asking_ = false;
        if (!close || window_ == nullptr) return 0;
      }
      return DefWindowProcW(window_, message, w, l);
    case WM_DESTROY:
      // Closing the window ends the program.
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window_, message, w, l);
  }
}

void Win32StatusView::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  SetBkMode(dc, TRANSPARENT);
  // A label shows its text literally ("&" is no mnemonic) and in full, also where a long
  // database name reaches beyond its box.
  const UINT format = DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP;
  auto draw = [&](const TwipRect& box, HFONT font, COLORREF colour, const std::wstring& text) {
    RECT rect = box.Pixels();
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, colour);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
    SelectObject(dc, old);
  };
  draw(kLabel1, label1_font_, kLabel1Style.colour, L"Dravo");
  draw(kLblDatbase, lbl_datbase_font_, kLblDatbaseStyle.colour, lbl_datbase_text_);
  EndPaint(window_, &paint);
}

void Win32StatusView::SetLabelText(const std::string& text) {
  if (text == lbl_datbase_utf8_) return;
  lbl_datbase_utf8_ = text;
  lbl_datbase_text_ = platform::Wide(text);
  if (window_ == nullptr) return;
  // From the label's left edge to the window's right: the old text may have been longer.
  RECT client;
  GetClientRect(window_, &client);
  RECT area = kLblDatbase.Pixels();
  area.right = client.right;
  InvalidateRect(window_, &area, TRUE);
}

void Win32StatusView::ShowMessageBox(const std::string& text, const std::string& title) {
  MessageBoxW(window_, platform::Wide(text).c_str(), platform::Wide(title).c_str(),
              MB_OK | MB_ICONSTOP);
}

bool Win32StatusView::AskYesNo(const std::string& text, const std::string& title) {
  return MessageBoxW(window_, platform::Wide(text).c_str(), platform::Wide(title).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

TwipSize Win32StatusView::ScreenSize() const {
  // The whole primary screen, task bar included.
  return {GetSystemMetrics(SM_CXSCREEN) * kTwipsPerPixel,
          GetSystemMetrics(SM_CYSCREEN) * kTwipsPerPixel};
}

TwipSize Win32StatusView::OuterSize() const {
  RECT rect{};
  if (window_ != nullptr) GetWindowRect(window_, &rect);
  return {(rect.right - rect.left) * kTwipsPerPixel, (rect.bottom - rect.top) * kTwipsPerPixel};
}

void Win32StatusView::MoveWindow(float left_twips, float top_twips) {
  if (window_ == nullptr) return;
  SetWindowPos(window_, nullptr, static_cast<int>(std::lround(left_twips / kTwipsPerPixel)),
               static_cast<int>(std::lround(top_twips / kTwipsPerPixel)), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32StatusView::OnTimer() {
  // A tick that waits (a message box) runs a message loop of its own, which delivers further
  // timer messages here: they are dropped, so ticks never overlap. Windows keeps at most one
  // timer message waiting, so a slow tick delays the next and never queues more.
  if (in_tick_ || tick_ == nullptr) return;
  in_tick_ = true;
  try {
    (*tick_)();
  } catch (...) {
    // Not through the system's code: it ends the loop and RunTimer throws it.
    failure_ = std::current_exception();
    PostQuitMessage(1);
  }
  in_tick_ = false;
}

void Win32StatusView::RunTimer(std::chrono::milliseconds interval,
                               const std::function<void()>& tick, platform::ShutdownSignal& stop) {
  if (window_ == nullptr) return;
  tick_ = &tick;
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  UpdateWindow(window_);
  if (SetTimer(window_, kTimerId, static_cast<UINT>(interval.count()), nullptr) == 0)
    throw Error("cannot start the timer: " + platform::SystemMessage(GetLastError()));
  HANDLE stop_event = reinterpret_cast<HANDLE>(stop.WaitHandle());
  bool running = true;
  while (running) {
    const DWORD woke =
        MsgWaitForMultipleObjectsEx(1, &stop_event, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_OBJECT_0) break;  // a stop request: the tick in progress has ended
    if (woke == WAIT_FAILED)
      throw Error("waiting for window messages failed: " + platform::SystemMessage(GetLastError()));
    MSG message;
    while (running && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        running = false;
        break;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (stop.Requested()) running = false;
    }
  }
  if (window_ != nullptr) KillTimer(window_, kTimerId);
  tick_ = nullptr;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace

std::unique_ptr<StatusView> OpenStatusWindow() {
  try {
    return std::make_unique<Win32StatusView>();
  } catch (const Error& e) {
    // E.g. a session without a desktop: the program goes on with the console view.
    spdlog::warn("{}", e.what());
    return nullptr;
  }
}

}  // namespace dravo::window
