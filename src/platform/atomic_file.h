#pragma once
// Small files that readers must only ever see whole, such as the agent's status file: the new
// content goes into a temporary file in the same folder, which is then renamed over the old
// one, so a reader finds the old content or the new, never a mix and never an empty file.
// Nothing is forced to disk: meant for a file rewritten often, whose last version may be lost
// in a power cut at no cost. One implementation per system (atomic_file_posix.cpp).
#include <filesystem>
#include <string_view>

namespace dravo::platform {

// Replaces the content of `file` (created when missing; its folder must exist) with `text`.
// The temporary file is "<file>.<process id>.tmp" and is removed again on failure. Throws
// dravo::Error naming the file and the system's reason.
void ReplaceFileContent(const std::filesystem::path& file, std::string_view text);

}  // namespace dravo::platform
