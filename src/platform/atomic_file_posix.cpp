// POSIX: write the temporary file, then rename(2), which replaces the old name atomically.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"

namespace dravo::platform {

void ReplaceFileContent(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path temp = file;
  temp += "." + std::to_string(getpid()) + ".tmp";
  auto fail = [&](const std::string& what) {
    const std::string reason = std::strerror(errno);
    unlink(temp.c_str());
    throw Error(file.string() + ": " + what + " (" + reason + ")");
  };
  // Readable by all: it is meant for monitoring and holds nothing secret.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + temp.filename().string() + " beside it");
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      fail("cannot write the new content");
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close(fd) != 0) fail("cannot write the new content");
  if (rename(temp.c_str(), file.c_str()) != 0) fail("cannot replace the file");
}

}  // namespace dravo::platform
