#include "platform/connectivity.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"

namespace dravo::platform {

bool SystemConnectivity::IsConnected() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    throw Error(std::string("cannot list the network interfaces (getifaddrs): ") +
                std::strerror(errno));
  }
  bool connected = false;
  for (const ifaddrs* i = list; i && !connected; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    int family = i->ifa_addr->sa_family;
    unsigned flags = i->ifa_flags;
    connected = (family == AF_INET || family == AF_INET6) && (flags & IFF_UP) &&
                (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return connected;
}

}  // namespace dravo::platform
