#include "platform/program_folder.h"

#include <windows.h>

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
    if (length < exe.size()) {
      exe.resize(length);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  return std::filesystem::path(exe).parent_path();
}

}  // namespace dravo::platform
