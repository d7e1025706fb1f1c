#include "platform/command_line.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>

#include "platform/system_message_win32.h"

namespace dravo::platform {
namespace {

bool IsValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// Points the C runtime's streams and the standard handles at the console, where they are
// not redirected already.
void ConnectStreamsToConsole() {
  if (!IsValid(GetStdHandle(STD_OUTPUT_HANDLE)) || _fileno(stdout) < 0) {
    std::freopen("CONOUT$", "w", stdout);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
  }
  if (!IsValid(GetStdHandle(STD_ERROR_HANDLE)) || _fileno(stderr) < 0) {
    std::freopen("CONOUT$", "w", stderr);
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
  }
  if (!IsValid(GetStdHandle(STD_INPUT_HANDLE)) || _fileno(stdin) < 0) {
    std::freopen("CONIN$", "r", stdin);
    SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdin))));
  }
}

// Shows UTF-8 output as such; the console's own code page comes back when the program ends
// (the console may belong to the command prompt).
void ShowUtf8() {
  static UINT previous = 0;  // the console's code page once changed
  const UINT current = GetConsoleOutputCP();
  if (previous != 0 || current == 0 || current == CP_UTF8) return;  // done, no console, or UTF-8
  if (!SetConsoleOutputCP(CP_UTF8)) return;
  previous = current;
  std::atexit([] { SetConsoleOutputCP(previous); });
}

bool Redirected() {
  return IsValid(GetStdHandle(STD_OUTPUT_HANDLE)) && IsValid(GetStdHandle(STD_ERROR_HANDLE));
}

}  // namespace

CommandLine::CommandLine(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) arguments_.push_back(Narrow(wide[i]));
    LocalFree(wide);
  }
  for (std::string& argument : arguments_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
}

void UseParentConsole() {
  if (GetConsoleWindow() == nullptr && !Redirected() && AttachConsole(ATTACH_PARENT_PROCESS))
    ConnectStreamsToConsole();
  ShowUtf8();
}

void EnsureConsole() {
  // Output that was redirected stays where it goes (a supervisor that started the program).
  if (GetConsoleWindow() != nullptr || Redirected()) return;
  if (AllocConsole()) {
    ConnectStreamsToConsole();
    ShowUtf8();
  }
}

std::string ReadSecretLine(const std::string& prompt) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD shown = 0;
  std::string line;
  if (!IsValid(input) || !GetConsoleMode(input, &shown)) {
    // A pipe or a file.
    std::getline(std::cin, line);
  } else {
    std::cerr << prompt << std::flush;
    SetConsoleMode(input, (shown | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                              ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    // Read as UTF-16, so that any character of the password arrives as typed.
    std::wstring wide;
    wchar_t buffer[256];
    DWORD count = 0;
    while (wide.find(L'\n') == std::wstring::npos &&
           ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &count, nullptr) &&
           count > 0)
      wide.append(buffer, count);
    SetConsoleMode(input, shown);
    std::cerr << "\n";  // the line end the console did not show
    line = Narrow(wide.substr(0, wide.find_first_of(L"\r\n")));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace dravo::platform
