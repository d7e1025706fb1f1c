#pragma once
// One synchronous HTTP(S) POST. The real implementation uses libcurl with TLS verification on;
// tests use doubles or the real one against the sandbox on loopback.
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dravo::platform {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Returns the response whatever its status. Throws dravo::Error (with the reason) when no
  // response was obtained: no network, name not resolved, TLS refused, time-out.
  virtual HttpResponse Post(const HttpRequest& request) = 0;
};

struct CurlOptions {
  std::string ca_file;             // empty: the system's trust store
  long connect_timeout_ms = 10000;
  long total_timeout_ms = 60000;
  // Keep the connection (TCP and TLS) open for the next posting while the server allows it;
  // off: a new connection per posting, closed after its answer.
  bool reuse_connection = true;
};

// libcurl behind HttpTransport. With reuse on, one libcurl handle lives as long as the
// transport and keeps at most one idle connection, used again for the next posting when it has
// been idle under a minute and nothing has arrived on it meanwhile. A posting is put on the wire
// at most once: should a kept connection die after any of the body went out, the posting fails
// instead of being sent again on a new connection (whether the server took it is unknown). After
// any failure the kept connection is dropped. One posting at a time: not thread-safe.
class CurlTransport : public HttpTransport {
 public:
  explicit CurlTransport(CurlOptions options = {});
  HttpResponse Post(const HttpRequest& request) override;

 private:
  CurlOptions options_;
  std::unique_ptr<void, void (*)(void*)> kept_;  // the libcurl handle; null until first used
};

}  // namespace dravo::platform
