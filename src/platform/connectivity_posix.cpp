// Linux: an interface other than loopback that is up and running with an IPv4 or IPv6 address.
// The interface list (getifaddrs, a netlink dump of links and addresses) is read once and then
// only when a netlink subscription to link and address changes has news; an idle tick costs
// one non-blocking receive. The subscription is made before the first read, and drained before
// every read, so a change either shows in that read or leaves news for the next call. When the
// kernel drops news because the socket is full (ENOBUFS), the list is read again too.
#include "platform/connectivity.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"
#include "platform/system_error_posix.h"

namespace dravo::platform {
namespace {

bool ReadInterfaceList() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    throw Error("cannot list the network interfaces (" + SystemError("getifaddrs") + ")");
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

// A netlink socket subscribed to link and address changes, or -1 when none can be made.
int Subscribe() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct SystemConnectivity::State {
  int subscription = -1;
  bool known = false;  // `connected` holds the answer of the last read
  bool connected = false;
  std::uint64_t full_reads = 0;

  // Takes the waiting messages (a bounded number, so that a flood cannot hold the tick); true
  // when there was news: a message, or news the kernel dropped.
  bool DrainNews() {
    alignas(nlmsghdr) char buffer[8192];
    for (int taken = 0; taken < 1000; ++taken) {
      if (recv(subscription, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) continue;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return taken > 0;
      if (errno == ENOBUFS) continue;  // dropped news: whatever it said, the list is read again
      // The socket cannot be trusted to carry news any more: every call reads the list.
      close(subscription);
      subscription = -1;
      return true;
    }
    return true;
  }
};

SystemConnectivity::SystemConnectivity() : state_(std::make_unique<State>()) {
  state_->subscription = Subscribe();
}

SystemConnectivity::~SystemConnectivity() {
  if (state_->subscription >= 0) close(state_->subscription);
}

std::uint64_t SystemConnectivity::FullReads() const { return state_->full_reads; }

bool SystemConnectivity::IsConnected() {
  State& s = *state_;
  const bool news = s.subscription < 0 || s.DrainNews();
  if (!s.known || news) {
    s.known = false;  // stays unknown if the read fails
    ++s.full_reads;
    s.connected = ReadInterfaceList();
    s.known = s.subscription >= 0;
  }
  return s.connected;
}

}  // namespace dravo::platform
