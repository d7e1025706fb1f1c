// POSIX: O_APPEND writes (cut back with ftruncate when one fails), fsync of the file (and of its
// folder after a rename), and an exclusive flock held while the file is open.
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "platform/system_error_posix.h"

namespace dravo::platform {
namespace {

// write may take fewer bytes than asked, so the loop resends the rest; EINTR retries, and a zero
// result counts as a failure so the loop cannot spin.
void WriteAll(int fd, std::string_view text, const std::filesystem::path& file) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ThrowFileError(file, "cannot write the file", "write");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void SyncFolder(const std::filesystem::path& file) {
  // A bare file name has no parent, so the current folder is synced.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename stands; only its durability across a power cut is weaker
  // Syncing the folder makes its entries, such as a newly created file or a rename, survive a
  // power cut.
  fsync(fd);
  close(fd);
}

class PosixDurableFile : public DurableFile {
 public:
  explicit PosixDurableFile(std::filesystem::path file) : file_(std::move(file)) {
    // O_APPEND puts every write at the current end; 0600 applies only when the file is created.
    fd_ = open(file_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
      ThrowFileError(file_, "cannot open or create the file (check the folder and its permissions)",
                     "open");
    // LOCK_NB makes a second holder fail at once instead of waiting.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      close(fd_);
      fd_ = -1;
      throw FileInUse(file_.string() +
                      ": the file is in use by another running dravo; run one "
                      "agent per settings store");
    }
    SyncFolder(file_);
  }
  ~PosixDurableFile() override {
    if (fd_ >= 0) close(fd_);  // also releases the lock
  }

  std::string Read() override {
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
      // pread reads at an explicit offset, so the descriptor's position does not matter.
      const ssize_t n = pread(fd_, buffer, sizeof buffer, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowFileError(file_, "cannot read the file", "pread");
      if (n == 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }

  void Append(std::string_view text, bool sync) override {
    struct stat before {};
    if (fstat(fd_, &before) != 0) ThrowFileError(file_, "cannot read the file's length", "fstat");
    try {
      WriteAll(fd_, text, file_);
      if (sync && fsync(fd_) != 0) ThrowFileError(file_, "cannot flush the file to disk", "fsync");
    } catch (...) {
      const int saved = errno;
      // Cuts back to the length recorded before the write. For example, with 11 bytes present and
      // a 16-byte size limit, a 25-byte append writes 5 bytes and fails; the file returns to 11.
      // fsync follows only when the caller asked for durability.
      if (ftruncate(fd_, before.st_size) == 0 && sync) fsync(fd_);
      errno = saved;
      throw;
    }
  }

  void Replace(std::string_view text) override {
    std::filesystem::path temp = file_;
    // The temporary file sits in the same folder, so the rename stays on one filesystem and is
    // atomic.
    temp += ".new";
    // O_TRUNC discards any .new file left by an earlier crash.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ThrowFileError(temp, "cannot create the file", "open");
    try {
      WriteAll(fd, text, temp);
      if (fsync(fd) != 0) ThrowFileError(temp, "cannot flush the file to disk", "fsync");
    } catch (...) {
      close(fd);
      unlink(temp.c_str());
      throw;
    }
    close(fd);
    // Lock the new file before it takes the name, so no other agent can take it in between.
    const int replacement = open(temp.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (replacement < 0 || flock(replacement, LOCK_EX | LOCK_NB) != 0) {
      // Captured before close and unlink can change errno.
      const int number = errno;  // before the clean-up's calls change it
      if (replacement >= 0) close(replacement);
      unlink(temp.c_str());
      ThrowFileError(temp, "cannot reopen and lock the new file",
                     replacement < 0 ? "open" : "flock", number);
    }
    // The rename swaps the name in one step, so readers see either the old or the new complete
    // file.
    if (rename(temp.c_str(), file_.c_str()) != 0) {
      const int number = errno;
      close(replacement);
      unlink(temp.c_str());
      ThrowFileError(file_, "cannot replace the file", "rename", number);
    }
    SyncFolder(file_);
    // The old descriptor now refers to the replaced file; closing it drops that lock, while the
    // replacement already holds the lock on the named file.
    close(fd_);
    fd_ = replacement;
  }

 private:
  std::filesystem::path file_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<DurableFile> OpenDurableFile(const std::filesystem::path& file) {
  return std::make_unique<PosixDurableFile>(file);
}

}  // namespace dravo::platform
