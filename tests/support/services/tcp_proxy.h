#pragma once
// A TCP relay on loopback between a client under test and a real server, that can go silent:
// Silence() keeps every link made so far open but stops carrying their bytes (a hung server, or
// a firewall that keeps a dead flow half open), while links made afterwards are carried as
// before (a new connection would work). Linux only; one thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace dravo::testing {

class TcpProxy {
 public:
  // Relays 127.0.0.1:port() to `host`:`port`. Throws std::runtime_error when it cannot listen.
  TcpProxy(std::string host, int port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return listen_port_; }
  // From now on the links made so far carry nothing; they stay open.
  void Silence() { silenced_below_.store(generation_.load()); }

 private:
  void Run();

  std::string host_;
  int port_;
  int listener_ = -1;
  int listen_port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<std::uint64_t> generation_{0};      // links accepted so far
  std::atomic<std::uint64_t> silenced_below_{0};  // links numbered below are silent
  std::thread thread_;
};

}  // namespace dravo::testing
