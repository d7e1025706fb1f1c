// Windows: WinINet's connected-state query, bound from wininet.dll at run time as the program
// has always done, so that a system without it still starts (and says so in the message box).
#include "platform/connectivity.h"

#include <windows.h>

#include "base/error.h"
#include "platform/system_message_win32.h"

namespace dravo::platform {
namespace {

// BOOL InternetGetConnectedStateEx(LPDWORD flags, LPSTR name, DWORD name_length, DWORD reserved)
using ConnectedStateEx = int(WINAPI*)(DWORD*, char*, DWORD, DWORD);

constexpr DWORD kNameBufferLength = 255;
constexpr DWORD kNameLengthPassed = 254;

// The library stays loaded once found: it is asked again on every tick. It is looked for in
// the system folder only, so a wininet.dll placed beside the program is never loaded.
HMODULE WinInet() {
  if (HMODULE loaded = GetModuleHandleW(L"wininet.dll")) return loaded;
  HMODULE module = LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr)
    throw Error("wininet.dll could not be loaded: " + SystemMessage(GetLastError()));
  return module;
}

}  // namespace

struct SystemConnectivity::State {
  std::uint64_t full_reads = 0;
};

SystemConnectivity::SystemConnectivity() : state_(std::make_unique<State>()) {}
SystemConnectivity::~SystemConnectivity() = default;
std::uint64_t SystemConnectivity::FullReads() const { return state_->full_reads; }

bool SystemConnectivity::IsConnected() {
  ++state_->full_reads;
  auto query = reinterpret_cast<ConnectedStateEx>(
      reinterpret_cast<void*>(GetProcAddress(WinInet(), "InternetGetConnectedStateEx")));
  if (query == nullptr)
    throw Error("InternetGetConnectedStateEx was not found in wininet.dll: " +
                SystemMessage(GetLastError()));
  DWORD flags = 0;
  char name[kNameBufferLength] = {};
  return query(&flags, name, kNameLengthPassed, 0) == 1;
}

}  // namespace dravo::platform
