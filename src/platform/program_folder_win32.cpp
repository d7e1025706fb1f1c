/*
 * Finds the executable's folder by asking GetModuleFileNameW for the module's path in a buffer
 * that doubles until the path fits, and gives the machine data folder as the ProgramData known
 * folder with "Dravo" appended. Both throw Error with the system's message when the call fails.
 */
#include "platform/program_folder.h"

#include <windows.h>
// shlobj.h needs windows.h first.
#include <shlobj.h>

#include <string>

#include "base/error.h"
#include "platform/system_message_win32.h"

namespace dravo::platform {

std::filesystem::path ProgramFolder() {
  // The module's path in UTF-16, however long (a path may exceed MAX_PATH).
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (length == 0)
      throw Error("cannot find the program's folder (GetModuleFileName): " +
                  SystemMessage(GetLastError()));
    // A length equal to the buffer size means the path was cut short, so the buffer doubles and
    // the call repeats. For example, a 300-character path fills all 260 slots, then fits in 520.
    if (length < exe.size()) {
      exe.resize(length);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  return std::filesystem::path(exe).parent_path();
}

std::optional<std::filesystem::path> MachineDataFolder() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder);
  if (FAILED(result)) {
    CoTaskMemFree(folder);
    throw Error("cannot find the ProgramData folder (SHGetKnownFolderPath): " +
                SystemMessage(static_cast<DWORD>(result)));
  }
  // The text is copied into a path before its buffer goes back to CoTaskMemFree.
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path / "Dravo";
}

}  // namespace dravo::platform
