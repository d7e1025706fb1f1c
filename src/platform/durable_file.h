#pragma once
// A small file of text that must survive a crash or a power cut (the answer journal): appended
// text is on disk when Append returns with `sync`, and Replace swaps in a complete new file or
// leaves the old one. The file is held exclusively while the object lives, so a second agent
// on the same file is refused instead of interleaving its lines. One implementation per system
// (durable_file_posix.cpp: fsync; durable_file_win32.cpp: FlushFileBuffers).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace dravo::platform {

// The file is held by another process.
class FileInUse : public Error {
 public:
  using Error::Error;
};

class DurableFile {
 public:
  virtual ~DurableFile() = default;
  // The whole file. Throws dravo::Error when it cannot be read.
  virtual std::string Read() = 0;
  // Appends `text`; with `sync`, it is on disk on return. Throws dravo::Error, after cutting
  // the file back to its length before the call (where the system lets it), so that a failed
  // append leaves no half line.
  virtual void Append(std::string_view text, bool sync) = 0;
  // Replaces the whole content with `text` (a new file renamed over the old one), on disk on
  // return. Throws dravo::Error.
  virtual void Replace(std::string_view text) = 0;
};

// Opens `file`, creating it (and nothing else: its folder must exist) when missing. Throws
// FileInUse when another process holds it, dravo::Error naming the file when it cannot be
// opened.
std::unique_ptr<DurableFile> OpenDurableFile(const std::filesystem::path& file);

}  // namespace dravo::platform
