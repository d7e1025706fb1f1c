#pragma once
// Whether this process may write a file or create files in a folder, asked without writing
// anything. POSIX: access(2) with the process's real ids (so root may write everything);
// Windows: the read-only attribute only (the folder's ACL is not evaluated).
#include <filesystem>

namespace dravo::platform {

// False when the path does not exist or may not be written.
bool MayWrite(const std::filesystem::path& path);

}  // namespace dravo::platform
