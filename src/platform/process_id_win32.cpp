/*
 * Gives GetCurrentProcessId as the process id, and GetComputerNameW's name converted from UTF-16
 * to UTF-8, or "" when that call fails.
 */
#include "platform/process_id.h"

#include <windows.h>

#include "base/text_codec.h"

namespace dravo::platform {

std::int64_t CurrentProcessId() { return GetCurrentProcessId(); }

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &length)) return {};
  return Utf8FromPath(std::filesystem::path(std::wstring(name, length)));
}

}  // namespace dravo::platform
