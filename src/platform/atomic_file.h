#pragma once
// Small files that readers must only ever see whole, such as the agent's status file and the
// settings store: the new content goes into a temporary file in the same folder, which is then
// renamed over the old one, so a reader finds the old content or the new, never a mix and never
// an empty file. The new file is forced to disk before it replaces the old one (and, on POSIX,
// the folder after the rename), so that a power cut leaves the old content or the new one, never
// an empty file in its place. One implementation per system
// (atomic_file_posix.cpp, atomic_file_win32.cpp).
//
// The temporary file is "<file>.<16 random hexadecimal digits>.tmp", created only when no file,
// link or anything else has that name (another name is tried when one has), so a link planted
// in a folder that others may write cannot make the program write through it; it is removed
// again on failure.
#include <filesystem>
#include <string_view>

namespace dravo::platform {

// The rights of the file that replaces the old one.
enum class FileRights {
  // Readable by everyone, whatever the old file had (POSIX: 0644 less the umask; Windows: the
  // folder's): for files meant for monitoring, which hold nothing secret.
  kReadableByAll,
  // The old file's: its mode, owner and group (POSIX), or its access list (Windows, where
  // ReplaceFileW keeps it). A new file is readable and writable by its owner only (POSIX 0600);
  // on Windows it gets the rights that its folder gives new files.
  kKeepOrOwnerOnly,
};

// Replaces the content of `file` (created when missing; its folder must exist) with `text`.
// Throws dravo::Error naming the file and the system's reason, leaving the old file as it was;
// with kKeepOrOwnerOnly also when the new file cannot be given the old one's owner and group
// (only root may give a file to another user).
void ReplaceFileContent(const std::filesystem::path& file, std::string_view text,
                        FileRights rights = FileRights::kReadableByAll);

}  // namespace dravo::platform
