#pragma once
// The status window of this system: title "Dravo", the title label, the database label and
// the program's own icon, laid out in twips as the program has always shown it, with the
// timer on the window's event loop. FLTK on X11 (status_window_fltk.cpp), the Win32 API on
// Windows (status_window_win32.cpp).
#include <memory>

#include "window/status_view.h"

namespace dravo::window {

// Creates the window, shown only once placed (FLTK: by MoveWindow; Win32: when the timer starts,
// after the start-up, as the program always did); nullptr when no window can be made (no
// DISPLAY, an X server that does not answer, a Windows session without a desktop). Closing the
// window ends the timer loop.
std::unique_ptr<StatusView> OpenStatusWindow();

}  // namespace dravo::window
