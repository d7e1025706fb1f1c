// POSIX: an exclusive flock on the whole file, which holds across processes and ends with the
// holder's descriptor.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "base/error.h"
#include "platform/system_error_posix.h"

namespace dravo::platform {
namespace {

class PosixFileLock : public FileLock {
 public:
  PosixFileLock(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}
  ~PosixFileLock() override { close(fd_); }  // also lets the lock go

  bool StillHeld() const override {
    struct stat locked {};
    struct stat named {};
    return fstat(fd_, &locked) == 0 && stat(file_.c_str(), &named) == 0 &&
           locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
  }

 private:
  int fd_;
  std::filesystem::path file_;
};

// Takes the lock without waiting; false when another process holds it.
bool TryFlock(int fd, const std::filesystem::path& file) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) ThrowFileError(file, "cannot lock the file", "flock");
  }
  return true;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[512];
  for (off_t at = 0; text.size() < 4096;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

// Linux: whether the kernel's list of file locks (/proc/locks) holds a granted lock on the file
// open as `fd`, so that a look need not take the lock even for a moment; nullopt when the list
// cannot be read.
std::optional<bool> ListedAsLocked(int fd) {
  struct stat file {};
  if (fstat(fd, &file) != 0) return std::nullopt;
  std::ifstream locks("/proc/locks");
  if (!locks) return std::nullopt;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    fields >> number >> kind;
    if (kind == "->") continue;
    fields >> mode >> access >> pid >> where;
    if (where == id) return true;
  }
  return false;
}

// A new lock file takes the rights of the database's folder (its permission bits, less execute,
// and its group): whoever may write the database there may open the lock read-write too, as
// agents of several users of one group must, and as locks emulated with fcntl (NFS) need.
void GiveFolderRights(int fd, const std::filesystem::path& file) {
  struct stat folder {};
  const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : ".";
  if (stat(parent.c_str(), &folder) != 0) return;
  // Best effort: a lock made with the process's own rights still works for its user.
  [[maybe_unused]] const int grouped = fchown(fd, static_cast<uid_t>(-1), folder.st_gid);
  [[maybe_unused]] const int opened_up = fchmod(fd, folder.st_mode & 0666);
}

int OpenLockFile(const std::filesystem::path& file) {
  const int created = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (created >= 0) {
    GiveFolderRights(created, file);
    return created;
  }
  if (errno != EEXIST) return created;
  return open(file.c_str(), O_RDWR | O_CLOEXEC);
}

}  // namespace

std::unique_ptr<FileLock> TryLockFile(const std::filesystem::path& file, std::string_view holder) {
  const int fd = OpenLockFile(file);
  if (fd < 0)
    ThrowFileError(file, "cannot open or create the lock file (check the folder's permissions)",
                   "open");
  try {
    if (!TryFlock(fd, file)) {
      close(fd);
      return nullptr;
    }
  } catch (...) {
    close(fd);
    throw;
  }
  // Who holds it, for the others to show; the lock stands even if this cannot be written.
  if (ftruncate(fd, 0) == 0) {
    for (std::string_view text = holder; !text.empty();) {
      const ssize_t n =
          pwrite(fd, text.data(), text.size(), static_cast<off_t>(holder.size() - text.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  return std::make_unique<PosixFileLock>(fd, file);
}

FileLockState ProbeFileLock(const std::filesystem::path& file) {
  // Read-write where it may: where flock is emulated with fcntl locks (NFS), only a file open
  // for writing can be locked exclusively, and a look through a read-only one would fail.
  int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    ThrowFileError(file, "cannot open the lock file", "open");
  }
  FileLockState state;
  try {
    const std::optional<bool> listed = ListedAsLocked(fd);
    state.held = listed ? *listed : !TryFlock(fd, file);
  } catch (...) {
    close(fd);
    throw;
  }
  if (state.held) state.holder = ReadAll(fd);
  close(fd);
  return state;
}

}  // namespace dravo::platform
