#pragma once
// Windows: the system's own description of an error code, for messages.
#include <windows.h>

#include <string>

namespace dravo::platform {

// The text FormatMessage gives for `code` (a Win32 error, or an error of `module`'s message
// table, e.g. WinHTTP's), in UTF-8 without the trailing line break, followed by the code.
// "error <code>" alone when the system has no text for it.
std::string SystemMessage(DWORD code, HMODULE module = nullptr);

// UTF-8 to UTF-16 and back for the wide Windows calls; malformed sequences become U+FFFD.
std::wstring Wide(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

}  // namespace dravo::platform
