// Windows: write the temporary file, then put it in the old one's place in one step: with
// ReplaceFileW when the old file's access list is to be kept (the replacing file takes it
// over), else with MoveFileEx and MOVEFILE_REPLACE_EXISTING. A reader that holds the old file
// open (without sharing its deletion, as most programs open files) refuses the replacement
// while it reads; it is tried again until the reader lets go, for up to two seconds.
#include "platform/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "base/error.h"
#include "platform/temporary_name.h"
#include "base/text_codec.h"
#include "platform/system_message_win32.h"

namespace dravo::platform {
namespace {

constexpr ULONGLONG kRenameWaitMs = 2000;
constexpr int kNameAttempts = 100;

// Puts `temp` in the place of `file`, keeping `file`'s access list when `keep`. Returns false
// with the system's error when it cannot.
bool PutInPlace(const std::filesystem::path& temp, const std::filesystem::path& file, bool keep) {
  if (!keep) return MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (ReplaceFileW(file.c_str(), temp.c_str(), nullptr, 0, nullptr, nullptr)) return true;
  // The old file is gone already and the new one still has its temporary name.
  if (GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT)
    return MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
  return false;
}

}  // namespace

void ReplaceFileContent(const std::filesystem::path& file, std::string_view text,
                        FileRights rights) {
  std::filesystem::path temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  auto fail = [&](const std::string& what) {
    const DWORD code = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (!temp.empty()) DeleteFileW(temp.c_str());
    throw Error(Utf8FromPath(file) + ": " + what + ": " + SystemMessage(code));
  };
  const bool keep = rights == FileRights::kKeepOrOwnerOnly &&
                    GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
  // CREATE_NEW: only where nothing has the name yet, not even a link.
  for (int attempt = 0; handle == INVALID_HANDLE_VALUE && attempt < kNameAttempts; ++attempt) {
    const std::filesystem::path name = TemporaryName(file);
    handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (handle != INVALID_HANDLE_VALUE)
      temp = name;
    else if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  if (handle == INVALID_HANDLE_VALUE) fail("cannot create a temporary file beside it");
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0)
      fail("cannot write the new content");
    text.remove_prefix(written);
  }
  // On disk before it replaces the old file: a power cut must not leave an empty file in its
  // place.
  if (!FlushFileBuffers(handle)) fail("cannot write the new content to disk");
  CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
  const ULONGLONG deadline = GetTickCount64() + kRenameWaitMs;
  for (;;) {
    if (PutInPlace(temp, file, keep)) return;
    const DWORD code = GetLastError();
    const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
                      code == ERROR_UNABLE_TO_REMOVE_REPLACED;
    if (!held || GetTickCount64() > deadline) fail("cannot replace the file (is it held open?)");
    Sleep(1);
  }
}

}  // namespace dravo::platform
