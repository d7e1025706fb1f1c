#include "window/status_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_ask.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/shutdown_signal.h"

namespace dravo::window {
namespace {

// The window's layout in pixels (twips / 15): client area 5295 x 1200 twips, Label1 at
// 360,240 (4515 x 270), LblDatbase at 2010,720 (1215 x 180).
constexpr int kClientW = 353, kClientH = 80;
constexpr int kLabel1X = 24, kLabel1Y = 16, kLabel1W = 301, kLabel1H = 18;
constexpr int kDatbaseX = 134, kDatbaseY = 48, kDatbaseW = 81, kDatbaseH = 12;
// Terminal 13.5 pt and 9 pt at 96 dots per inch.
constexpr int kLabel1Size = 18, kDatbaseSize = 12;

// A "D" in white on an olive square, with an alpha channel, `size` pixels square.
std::unique_ptr<Fl_RGB_Image> MakeIcon(int size, std::vector<unsigned char>& pixels) {
  pixels.assign(static_cast<std::size_t>(size) * size * 4, 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double u = (x + 0.5) / size, v = (y + 0.5) / size;
      bool stem = u >= 0.22 && u < 0.36 && v >= 0.18 && v < 0.82;
      double ex = (u - 0.36) / 0.40, ey = (v - 0.5) / 0.32;
      double r = std::sqrt(ex * ex + ey * ey);
      bool bowl = u >= 0.36 && r <= 1.0 && r >= 0.62;
      bool d = stem || bowl;
      unsigned char* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = d ? 255 : 128;
      p[1] = d ? 255 : 128;
      p[2] = d ? 255 : 0;
      p[3] = 255;
    }
  }
  return std::make_unique<Fl_RGB_Image>(pixels.data(), size, size, 4);
}

Fl_Box* MakeLabel(int x, int y, int w, int h, const char* text, int size, Fl_Color color) {
  auto* box = new Fl_Box(x, y, w, h, text);
  box->labelfont(FL_SCREEN);
  box->labelsize(size);
  box->labelcolor(color);
  // The text may be longer than its box (a long database name); it is drawn in full.
  box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  return box;
}

struct TimerLoop {
  const std::function<void()>* tick;
  double seconds;
  platform::ShutdownSignal* stop;
  Fl_Window* window;
};

void OnTimer(void* data) {
  auto* loop = static_cast<TimerLoop*>(data);
  (*loop->tick)();
  // Scheduled after the tick ends, so ticks never overlap and never pile up.
  if (!loop->stop->Requested() && loop->window->shown()) {
    Fl::repeat_timeout(loop->seconds, OnTimer, data);
  }
}

void OnStop(int, void*) {
  // Closes every window, the message box included, so the loop ends after the current tick.
  while (Fl_Window* w = Fl::first_window()) w->hide();
}

void OnOk(Fl_Widget* button, void*) { button->window()->hide(); }

// A label shows its text as it is: FLTK reads "@" as the start of a symbol, "@@" as an "@".
std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '@') out += '@';
  }
  return out;
}

// True when an X display can be opened (DISPLAY set and reachable); FLTK then keeps and uses
// that connection.
bool DisplayAvailable() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  // FLTK takes this connection over instead of opening a second one: an X server whose last
  // client has just left resets itself and refuses connections for a moment.
  fl_open_display(display);
  return true;
}

class FltkStatusView : public StatusView {
 public:
  // Creates and shows the window. Precondition: DisplayAvailable().
  FltkStatusView();
  ~FltkStatusView() override;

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
  void PlaceShown(float left_twips, float top_twips);
  // The window's close box (and Escape): hidden, which ends the loop, only when allowed.
  static void OnClose(Fl_Widget* window, void* view);
  std::function<bool()> may_close_;
  bool asking_ = false;

  std::unique_ptr<Fl_Window> window_;
  Fl_Box* label1_ = nullptr;
  Fl_Box* lbl_datbase_ = nullptr;
  std::string label_text_;  // the box keeps a pointer to it
  // The icon images point into these buffers.
  std::vector<unsigned char> icon16_pixels_;
  std::vector<unsigned char> icon32_pixels_;
  std::unique_ptr<Fl_RGB_Image> icon16_;
  std::unique_ptr<Fl_RGB_Image> icon32_;
};

FltkStatusView::FltkStatusView() {
  window_ = std::make_unique<Fl_Double_Window>(kClientW, kClientH, "Dravo");
  window_->xclass("Dravo");
  label1_ = MakeLabel(kLabel1X, kLabel1Y, kLabel1W, kLabel1H, "Dravo", kLabel1Size,
                      fl_rgb_color(128, 128, 0));
  lbl_datbase_ = MakeLabel(kDatbaseX, kDatbaseY, kDatbaseW, kDatbaseH, ">>Database", kDatbaseSize,
                           fl_rgb_color(192, 64, 0));
  window_->end();
  icon16_ = MakeIcon(16, icon16_pixels_);
  icon32_ = MakeIcon(32, icon32_pixels_);
  const Fl_RGB_Image* icons[] = {icon16_.get(), icon32_.get()};
  window_->icons(icons, 2);
  window_->callback(OnClose, this);
  // Shown by the first MoveWindow, once its place is known, so it never appears elsewhere
  // first (the database log-in that follows may take seconds).
}

FltkStatusView::~FltkStatusView() = default;

void FltkStatusView::SetLabelText(const std::string& text) {
  const std::string literal = Literal(text);
  if (literal == label_text_) return;
  label_text_ = literal;
  lbl_datbase_->label(label_text_.c_str());
  window_->redraw();  // the text may reach beyond its box
}

void FltkStatusView::ShowMessageBox(const std::string& text, const std::string& title) {
  Fl_Double_Window dialog(420, 120, title.c_str());
  Fl_Box stop_icon(14, 14, 44, 44, "X");
  stop_icon.box(FL_OVAL_BOX);
  stop_icon.color(FL_RED);
  stop_icon.labelcolor(FL_WHITE);
  stop_icon.labelfont(FL_HELVETICA_BOLD);
  stop_icon.labelsize(24);
  const std::string literal = Literal(text);
  Fl_Box message(70, 10, 340, 66, literal.c_str());
  message.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  Fl_Return_Button ok(320, 84, 86, 26, "OK");
  ok.callback(OnOk);
  dialog.end();
  dialog.set_modal();
  dialog.show();
  while (dialog.shown()) Fl::wait();
}

bool FltkStatusView::AskYesNo(const std::string& text, const std::string& title) {
  fl_message_title(title.c_str());
  // fl_choice's buttons, from the right: "No" (0, the default and Escape), "Yes" (1).
  return fl_choice("%s", "No", "Yes", nullptr, text.c_str()) == 1;
}

void FltkStatusView::OnClose(Fl_Widget* window, void* data) {
  auto* view = static_cast<FltkStatusView*>(data);
  if (view->may_close_) {
    if (view->asking_) return;
    view->asking_ = true;
    const bool close = view->may_close_();
    view->asking_ = false;
    if (!close) return;
  }
  window->hide();
}

TwipSize FltkStatusView::ScreenSize() const {
  int x, y, w, h;
  Fl::screen_xywh(x, y, w, h, 0);
  return {w * kTwipsPerPixel, h * kTwipsPerPixel};
}

TwipSize FltkStatusView::OuterSize() const {
  return {window_->decorated_w() * kTwipsPerPixel, window_->decorated_h() * kTwipsPerPixel};
}

void FltkStatusView::MoveWindow(float left_twips, float top_twips) {
  const int left = static_cast<int>(std::lround(left_twips / kTwipsPerPixel));
  const int top = static_cast<int>(std::lround(top_twips / kTwipsPerPixel));
  if (!window_->shown()) {
    // Placed before it is mapped. A window manager that then adds a frame changes the outer
    // size; the window is moved once more by what the frame takes, at once.
    const int outer_w = window_->decorated_w(), outer_h = window_->decorated_h();
    window_->position(left, top);
    window_->show();
    for (int i = 0; i < 20 && !window_->visible(); ++i) Fl::wait(0.05);
    for (int i = 0; i < 5; ++i) Fl::wait(0.02);
    if (window_->decorated_w() == outer_w && window_->decorated_h() == outer_h) return;
    left_twips -= (window_->decorated_w() - outer_w) * kTwipsPerPixel;
    top_twips -= (window_->decorated_h() - outer_h) * kTwipsPerPixel;
  }
  PlaceShown(left_twips, top_twips);
}

void FltkStatusView::PlaceShown(float left_twips, float top_twips) {
  // FLTK positions the client area; the frame (if any) sits around it, its side borders
  // equal and the title bar on top.
  int border = (window_->decorated_w() - window_->w()) / 2;
  int title = window_->decorated_h() - window_->h() - border;
  int left = static_cast<int>(std::lround(left_twips / kTwipsPerPixel));
  int top = static_cast<int>(std::lround(top_twips / kTwipsPerPixel));
  window_->position(left + border, top + title);
  Fl::flush();
}

void FltkStatusView::RunTimer(std::chrono::milliseconds interval, const std::function<void()>& tick,
                              platform::ShutdownSignal& stop) {
  if (!window_->shown()) window_->show();  // never placed: shown where the system puts it
  TimerLoop loop{&tick, interval.count() / 1000.0, &stop, window_.get()};
  Fl::add_fd(static_cast<int>(stop.WaitHandle()), FL_READ, OnStop, nullptr);
  Fl::add_timeout(loop.seconds, OnTimer, &loop);
  // Closing the window ends the program, as does a stop request.
  while (window_->shown() && !stop.Requested()) Fl::wait();
  Fl::remove_timeout(OnTimer, &loop);
  Fl::remove_fd(static_cast<int>(stop.WaitHandle()));
}

}  // namespace

std::unique_ptr<StatusView> OpenStatusWindow() {
  if (!DisplayAvailable()) return nullptr;
  return std::make_unique<FltkStatusView>();
}

}  // namespace dravo::window
