#include <windows.h>

#include "platform/file_access.h"

namespace dravo::platform {

bool MayWrite(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // On a folder the read-only attribute means nothing to Windows; only a file's counts.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
         (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

}  // namespace dravo::platform
