#pragma once
// A lock on a file that every process of the computer sees, held while the object lives (and
// let go by the system when the process ends, however it ends): the one-agent rule for a
// database that has no server of its own (SQLite). The holder writes who it is into the file
// for others to read; the lock itself covers no byte of that text. One implementation per
// system (file_lock_posix.cpp: flock; file_lock_win32.cpp: LockFileEx on a byte far past the
// text).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace dravo::platform {

class FileLock {
 public:
  virtual ~FileLock() = default;
  // Whether the lock still guards the file at its path: false when that file was removed or
  // replaced, so that another process could lock a new one there.
  virtual bool StillHeld() const = 0;
};

// Takes the lock on `file` (created when missing) and writes `holder` into it. Returns null
// when another process holds it. Throws dravo::Error naming the file when it cannot be opened.
std::unique_ptr<FileLock> TryLockFile(const std::filesystem::path& file, std::string_view holder);

struct FileLockState {
  bool held = false;   // another process holds the lock
  std::string holder;  // what the holder wrote, when held ("" when unreadable)
};

// Whether another process holds the lock on `file`, without creating the file (a missing file
// is not held). On Linux it reads the kernel's list of locks and takes nothing; elsewhere it
// takes the lock for no longer than the look. Throws dravo::Error when
// the file exists but cannot be opened.
FileLockState ProbeFileLock(const std::filesystem::path& file);

}  // namespace dravo::platform
