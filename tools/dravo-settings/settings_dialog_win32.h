#pragma once
// The Win32 settings window, for the program and for the tests that drive it with messages.
#include <windows.h>

#include "settings_dialog.h"

namespace dravo::settings_tool {

// The controls' identifiers (GetDlgItem).
enum SettingsControl : int {
  kRowList = 101,
  kAddRow = 102,
  kUseRow = 103,
  kServer = 110,
  kLogin = 111,
  kPassword = 112,
  kDatabase = 113,
  kDriver = 114,
  kTrust = 115,
  kPasswordLabel = 116,
  kSave = 120,
  kTest = 121,
  kClose = 122,
  kResults = 130,
  kStatus = 131,
};

inline constexpr wchar_t kSettingsWindowClass[] = L"DravoSettingsWindow";
inline constexpr wchar_t kSettingsWindowTitle[] = L"Dravo settings";

// Makes the window (shown) on this thread; it owns its state and ends the thread's message loop
// (PostQuitMessage) when it is closed. Reads the store when it is there; a store that cannot
// be read is said in a message box and gives nullptr.
HWND OpenSettingsWindow(const DialogOptions& options);

}  // namespace dravo::settings_tool
