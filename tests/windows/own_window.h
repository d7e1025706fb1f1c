#pragma once
// Windows tests: finding this process's own windows. Other test processes running beside one
// show windows of the same class and title on the same Wine desktop, so FindWindow could
// return theirs.
#include <windows.h>

#include <cwchar>

namespace dravo::testing {

// The top-level window of this process with that class and title; nullptr when there is none.
inline HWND OwnWindow(const wchar_t* window_class, const wchar_t* title) {
  struct Search {
    const wchar_t* window_class;
    const wchar_t* title;
    HWND found = nullptr;
  } search{window_class, title};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(param);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t text[64] = {};
        wchar_t name[64] = {};
        if (process != GetCurrentProcessId() || GetClassNameW(window, name, 64) == 0 ||
            wcscmp(name, s.window_class) != 0)
          return TRUE;
        GetWindowTextW(window, text, 64);
        if (wcscmp(text, s.title) != 0) return TRUE;
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace dravo::testing
