#include "support/services/tcp_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace dravo::testing {
namespace {

// Resolves IPv4 only and tries just the first address found. Returns -1 when resolving, creating
// the socket or connecting fails.
int ConnectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

struct Link {
  int client;
  int server;
  // The value of generation_ when this link was accepted; it is compared against silenced_below_.
  std::uint64_t number;
};

}  // namespace

TcpProxy::TcpProxy(std::string host, int port) : host_(std::move(host)), port_(port) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 in `address` lets bind pick a free port, which getsockname then reads back into
  // `address`.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe(wake_) != 0)
    throw std::runtime_error("the test relay cannot listen on loopback");
  listen_port_ = ntohs(address.sin_port);
  // The thread starts last, once listener_, wake_ and listen_port_ are all set.
  thread_ = std::thread([this] { Run(); });
}

TcpProxy::~TcpProxy() {
  // Writing one byte makes wake_[0] readable, which ends Run's loop.
  if (write(wake_[1], "x", 1) < 0) {
    // The thread ends with the process.
  }
  // The thread is joined before the descriptors close, so it never polls a closed descriptor.
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

void TcpProxy::Run() {
  std::vector<Link> links;
  for (;;) {
    // Layout of `watched`: index 0 is the wake pipe, index 1 is the listener, and link i sits at
    // 2+2i (client) and 3+2i (server).
    std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    const std::uint64_t silent_below = silenced_below_.load();
    for (const Link& link : links) {
      // Silenced links are still listed, with no events requested. Their revents are ignored at
      // the read step, so nothing is read from them.
      const short events = link.number < silent_below ? 0 : POLLIN;
      watched.push_back({link.client, events, 0});
      watched.push_back({link.server, events, 0});
    }
    // A short timeout so that a Silence() is seen before the next bytes are carried.
    if (poll(watched.data(), watched.size(), 20) < 0) continue;
    // Any event on the wake pipe ends the relay, including an error or hangup.
    if (watched[0].revents != 0) break;
    std::vector<Link> open;
    for (std::size_t i = 0; i < links.size(); ++i) {
      const Link& link = links[i];
      bool ended = false;
      for (int side = 0; side < 2 && !ended; ++side) {
        const pollfd& from = watched[2 + 2 * i + side];
        if (from.events == 0 || from.revents == 0) continue;
        char buffer[16384];
        const ssize_t got = read(from.fd, buffer, sizeof buffer);
        const int to = side == 0 ? link.server : link.client;
        // End of file, a read error or a short write ends the link, and both of its sockets are
        // closed.
        ended = got <= 0 || write(to, buffer, static_cast<std::size_t>(got)) != got;
      }
      if (ended) {
        close(link.client);
        close(link.server);
      } else {
        open.push_back(link);
      }
    }
    links = std::move(open);
    // After the links polled above, whose entries in `watched` follow their order.
    if (watched[1].revents & POLLIN) {
      const int client = accept(listener_, nullptr, nullptr);
      // The target is only contacted once a client is accepted. If the target cannot be reached,
      // the accepted client is closed right away.
      const int server = client >= 0 ? ConnectTo(host_, port_) : -1;
      if (server >= 0) {
        links.push_back({client, server, generation_++});
      } else if (client >= 0) {
        close(client);
      }
    }
  }
  // Links still open when the relay stops are closed here.
  for (const Link& link : links) {
    close(link.client);
    close(link.server);
  }
}

}  // namespace dravo::testing
