#include <unistd.h>

#include "platform/file_access.h"

namespace dravo::platform {

bool MayWrite(const std::filesystem::path& path) {
  // A folder must also be searchable for files to be made in it.
  std::error_code error;
  const int mode = std::filesystem::is_directory(path, error) ? W_OK | X_OK : W_OK;
  return ::access(path.c_str(), mode) == 0;
}

}  // namespace dravo::platform
