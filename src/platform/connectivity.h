#pragma once
// Whether the system reports a network connection.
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

class SystemConnectivity : public Connectivity {
 public:
  bool IsConnected() override;
};

}  // namespace dravo::platform
