/*
 * Lists this process's sockets from the symbolic links in /proc/self/fd, whose targets begin with
 * "socket:", and cuts one with shutdown(SHUT_RDWR) while its descriptor stays open.
 */
#include "platform/socket_cut.h"

#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace dravo::platform {

std::vector<int> OpenSockets() {
  std::vector<int> sockets;
  std::error_code error;
  // If the folder cannot be opened, the loop runs zero times and the list is empty.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (error || !target.native().starts_with("socket:")) continue;
    try {
      sockets.push_back(std::stoi(entry.path().filename().native()));
    } catch (const std::exception&) {
      // Not a descriptor's number.
    }
  }
  // Directory order is arbitrary; the header promises ascending numbers.
  std::sort(sockets.begin(), sockets.end());
  return sockets;
}

void ShutDownSocket(int socket) { ::shutdown(socket, SHUT_RDWR); }

}  // namespace dravo::platform
