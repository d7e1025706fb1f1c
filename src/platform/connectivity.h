#pragma once
// Whether the system reports a network connection.
#include <cstdint>
#include <memory>

namespace dravo::platform {

class Connectivity {
 public:
  virtual ~Connectivity() = default;
  // True when the system reports a connection: on POSIX a non-loopback interface is up and
  // running with an address; on Windows InternetGetConnectedStateEx (wininet.dll) returns 1.
  // Throws dravo::Error when the system cannot be asked (on Windows: wininet.dll or its entry
  // point cannot be found), with the system's description.
  virtual bool IsConnected() = 0;
};

// The system's answer, asked on every tick. On Linux the interface list is read at the first
// call and then again only after the kernel reports a change of a link or an address (a
// netlink subscription read without blocking), or reports that it dropped such news; where
// the subscription cannot be made, every call reads the list. Not thread-safe.
class SystemConnectivity : public Connectivity {
 public:
  SystemConnectivity();
  ~SystemConnectivity() override;
  SystemConnectivity(const SystemConnectivity&) = delete;
  SystemConnectivity& operator=(const SystemConnectivity&) = delete;

  bool IsConnected() override;
  // How many times the system was asked in full: on Linux, reads of the interface list; on
  // Windows, every call.
  std::uint64_t FullReads() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dravo::platform
