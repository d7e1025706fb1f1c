// Windows: writes at the file's end (the handle is the only writer), cut back with
// SetEndOfFile when one fails; FlushFileBuffers; and a share mode that keeps every other writer
// out while the file is open: others may read it (an operator looking at it) and rename over it
// (Replace), not write. Replacing is retried for a few seconds while another program (a virus
// scanner, a backup) holds the old file; a handle that could not be had again after a failed
// replacement is opened again by the next append.
#include "platform/durable_file.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "base/error.h"
#include "base/text_codec.h"
#include "platform/system_message_win32.h"

namespace dravo::platform {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& what) {
  const DWORD code = GetLastError();
  throw Error(Utf8FromPath(file) + ": " + what + ": " + SystemMessage(code));
}

constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE;
constexpr ULONGLONG kReplaceWaitMs = 3000;

HANDLE Open(const std::filesystem::path& file, DWORD disposition) {
  return CreateFileW(file.c_str(), kAccess, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes `text` from `at` on.
void WriteAll(HANDLE handle, std::string_view text, LARGE_INTEGER at,
              const std::filesystem::path& file) {
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    OVERLAPPED position{};
    position.Offset = at.LowPart;
    position.OffsetHigh = static_cast<DWORD>(at.HighPart);
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), chunk, &written, &position) || written == 0)
      Fail(file, "cannot write the file");
    text.remove_prefix(written);
    at.QuadPart += written;
  }
}

bool Held(DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION; }

class Win32DurableFile : public DurableFile {
 public:
  explicit Win32DurableFile(std::filesystem::path file) : file_(std::move(file)) {
    handle_ = Open(file_, OPEN_ALWAYS);
    if (handle_ == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_SHARING_VIOLATION)
        throw FileInUse(Utf8FromPath(file_) +
                        ": the file is in use by another running dravo (or another program writes "
                        "it); run one agent per settings store");
      Fail(file_, "cannot open or create the file (check the folder and its permissions)");
    }
  }
  ~Win32DurableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  std::string Read() override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      handle_ = Open(file_, OPEN_ALWAYS);
      if (handle_ == INVALID_HANDLE_VALUE) Fail(file_, "cannot open the file again");
    }
    std::string text;
    char buffer[65536];
    LARGE_INTEGER at{};
    for (;;) {
      OVERLAPPED position{};
      position.Offset = at.LowPart;
      position.OffsetHigh = static_cast<DWORD>(at.HighPart);
      DWORD read = 0;
      if (!ReadFile(handle_, buffer, sizeof buffer, &read, &position)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return text;
        Fail(file_, "cannot read the file");
      }
      if (read == 0) return text;
      text.append(buffer, read);
      at.QuadPart += read;
    }
  }

  void Append(std::string_view text, bool sync) override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      handle_ = Open(file_, OPEN_ALWAYS);
      if (handle_ == INVALID_HANDLE_VALUE) Fail(file_, "cannot open the file again");
    }
    LARGE_INTEGER end{};
    if (!GetFileSizeEx(handle_, &end)) Fail(file_, "cannot read the file's length");
    try {
      WriteAll(handle_, text, end, file_);
      if (sync && !FlushFileBuffers(handle_)) Fail(file_, "cannot flush the file to disk");
    } catch (...) {
      const DWORD code = GetLastError();
      FILE_END_OF_FILE_INFO length{};
      length.EndOfFile = end;
      if (SetFileInformationByHandle(handle_, FileEndOfFileInfo, &length, sizeof length) && sync)
        FlushFileBuffers(handle_);
      SetLastError(code);
      throw;
    }
  }

  void Replace(std::string_view text) override {
    std::filesystem::path temp = file_;
    temp += ".new";
    HANDLE replacement = Open(temp, CREATE_ALWAYS);
    if (replacement == INVALID_HANDLE_VALUE) Fail(temp, "cannot create the file");
    try {
      WriteAll(replacement, text, LARGE_INTEGER{}, temp);
      if (!FlushFileBuffers(replacement)) Fail(temp, "cannot flush the file to disk");
    } catch (...) {
      CloseHandle(replacement);
      DeleteFileW(temp.c_str());
      throw;
    }
    // The new file stays open (held) while it takes the name; the old one must be closed for
    // Windows to let a file be renamed over it.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    const ULONGLONG deadline = GetTickCount64() + kReplaceWaitMs;
    while (!MoveFileExW(temp.c_str(), file_.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD code = GetLastError();
      if (Held(code) && GetTickCount64() < deadline) {
        Sleep(10);
        continue;
      }
      CloseHandle(replacement);
      DeleteFileW(temp.c_str());
      // Hold the old file again, as it was; should that fail too, the next append tries.
      handle_ = Open(file_, OPEN_ALWAYS);
      SetLastError(code);
      Fail(file_, "cannot replace the file");
    }
    handle_ = replacement;
  }

 private:
  std::filesystem::path file_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<DurableFile> OpenDurableFile(const std::filesystem::path& file) {
  return std::make_unique<Win32DurableFile>(file);
}

}  // namespace dravo::platform
