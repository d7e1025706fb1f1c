// Windows: write the temporary file, then MoveFileEx with MOVEFILE_REPLACE_EXISTING, which
// replaces the old name in one step. A reader that holds the old file open (without sharing its
// deletion, as most programs open files) refuses the rename while it reads; the rename is tried
// again until the reader lets go, for up to two seconds.
#include "platform/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "base/error.h"
#include "base/text_codec.h"
#include "platform/system_message_win32.h"

namespace dravo::platform {
namespace {

constexpr ULONGLONG kRenameWaitMs = 2000;

}  // namespace

void ReplaceFileContent(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path temp = file;
  temp += "." + std::to_string(GetCurrentProcessId()) + ".tmp";
  auto fail = [&](const std::string& what) {
    const std::string reason = SystemMessage(GetLastError());
    DeleteFileW(temp.c_str());
    throw Error(Utf8FromPath(file) + ": " + what + ": " + reason);
  };
  HANDLE handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    fail("cannot create " + Utf8FromPath(temp.filename()) + " beside it");
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) {
      const DWORD code = GetLastError();
      CloseHandle(handle);
      SetLastError(code);
      fail("cannot write the new content");
    }
    text.remove_prefix(written);
  }
  CloseHandle(handle);
  const ULONGLONG deadline = GetTickCount64() + kRenameWaitMs;
  for (;;) {
    if (MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
    const DWORD code = GetLastError();
    const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    if (!held || GetTickCount64() > deadline) fail("cannot replace the file (is it held open?)");
    Sleep(1);
  }
}

}  // namespace dravo::platform
