// Windows: LockFileEx on one byte far past the holder's text, so that others can still read
// the text; the system lets the lock go when the holder's handle closes or its process ends.
#include "platform/file_lock.h"

#include <windows.h>

#include "base/error.h"
#include "base/text_codec.h"
#include "platform/system_message_win32.h"

namespace dravo::platform {
namespace {

constexpr DWORD kLockedByte = 0x7fffffff;

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& what) {
  const DWORD code = GetLastError();
  throw Error(Utf8FromPath(file) + ": " + what + ": " + SystemMessage(code));
}

class Win32FileLock : public FileLock {
 public:
  explicit Win32FileLock(HANDLE handle) : handle_(handle) {}
  ~Win32FileLock() override { CloseHandle(handle_); }  // also lets the lock go
  // A file held open cannot be replaced under its name: removing it only marks it for
  // removal once this handle closes, and no new file of that name can be made meanwhile.
  bool StillHeld() const override { return true; }

 private:
  HANDLE handle_;
};

HANDLE Open(const std::filesystem::path& file, DWORD access, DWORD disposition) {
  return CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Takes the lock without waiting; false when another process holds it.
bool TryLock(HANDLE handle, const std::filesystem::path& file) {
  OVERLAPPED at{};
  at.Offset = kLockedByte;
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return true;
  if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return false;
  Fail(file, "cannot lock the file");
}

}  // namespace

std::unique_ptr<FileLock> TryLockFile(const std::filesystem::path& file, std::string_view holder) {
  HANDLE handle = Open(file, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE)
    Fail(file, "cannot open or create the lock file (check the folder's permissions)");
  try {
    if (!TryLock(handle, file)) {
      CloseHandle(handle);
      return nullptr;
    }
  } catch (...) {
    CloseHandle(handle);
    throw;
  }
  // Who holds it, for the others to show; the lock stands even if this cannot be written.
  LARGE_INTEGER start{};
  DWORD written = 0;
  if (SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle))
    WriteFile(handle, holder.data(), static_cast<DWORD>(holder.size()), &written, nullptr);
  return std::make_unique<Win32FileLock>(handle);
}

FileLockState ProbeFileLock(const std::filesystem::path& file) {
  HANDLE handle = Open(file, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};
    Fail(file, "cannot open the lock file");
  }
  FileLockState state;
  try {
    state.held = !TryLock(handle, file);
  } catch (...) {
    CloseHandle(handle);
    throw;
  }
  if (state.held) {
    char buffer[4096];
    DWORD read = 0;
    if (ReadFile(handle, buffer, sizeof buffer, &read, nullptr)) state.holder.assign(buffer, read);
  }
  CloseHandle(handle);  // lets go of a lock taken only to look
  return state;
}

}  // namespace dravo::platform
