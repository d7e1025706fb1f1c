// POSIX: write the temporary file, then rename(2), which replaces the old name atomically.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"
#include "platform/system_error_posix.h"
#include "platform/temporary_name.h"

namespace dravo::platform {
namespace {

constexpr int kNameAttempts = 100;

}  // namespace

void ReplaceFileContent(const std::filesystem::path& file, std::string_view text,
                        FileRights rights) {
  std::filesystem::path temp;
  int fd = -1;
  auto fail = [&](const std::string& what, const char* call) {
    const int number = errno;  // before the clean-up's calls change it
    if (fd >= 0) close(fd);
    if (!temp.empty()) unlink(temp.c_str());
    ThrowFileError(file, what, call, number);
  };
  struct stat old {};
  const bool keep = rights == FileRights::kKeepOrOwnerOnly && stat(file.c_str(), &old) == 0;
  // Readable by all for monitoring; else owner only until the old file's rights are given.
  const mode_t mode = rights == FileRights::kReadableByAll ? 0644 : 0600;
  for (int attempt = 0; fd < 0 && attempt < kNameAttempts; ++attempt) {
    const std::filesystem::path name = TemporaryName(file);
    fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0)
      temp = name;
    else if (errno != EEXIST)
      break;
  }
  if (fd < 0) fail("cannot create a temporary file beside it", "open");
  if (keep) {
    // The owner first: a change of owner may clear the set-id bits of the mode.
    struct stat now {};
    if (fstat(fd, &now) != 0) fail("cannot read the new file's rights", "fstat");
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0)
      fail("cannot give the new file the old one's owner and group (" + std::to_string(old.st_uid) +
               ":" + std::to_string(old.st_gid) + "); run this as that owner or as root",
           "fchown");
    if (fchmod(fd, old.st_mode & 07777) != 0)
      fail("cannot give the new file the old one's mode", "fchmod");
  }
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write the new content", "write");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // On disk before it replaces the old file: a power cut must not leave an empty file in its
  // place (the rename may reach the disk before the data otherwise).
  if (fsync(fd) != 0) fail("cannot write the new content to disk", "fsync");
  const int closing = fd;
  fd = -1;
  if (close(closing) != 0) fail("cannot write the new content", "close");
  if (rename(temp.c_str(), file.c_str()) != 0) fail("cannot replace the file", "rename");
  // The rename itself, in the folder's entry; the new file stands already, so a folder that
  // cannot be synchronised is no failure.
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

}  // namespace dravo::platform
