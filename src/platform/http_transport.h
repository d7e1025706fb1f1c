#pragma once
// One synchronous HTTP(S) POST. The system's transport is libcurl on Linux
// (curl_transport_posix.cpp) and WinHTTP on Windows (winhttp_transport_win32.cpp), both with
// TLS verification on; tests use doubles or the real one against the sandbox on loopback.
#include <cstddef>
#include <memory>
#include <optional>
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
  // Whether the posting went out on a connection kept from an earlier one; nullopt where the
  // transport cannot tell.
  std::optional<bool> connection_kept = std::nullopt;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Returns the response whatever its status. Throws dravo::Error (with the reason) when no
  // response was obtained: no network, name not resolved, TLS refused, time-out, or an answer
  // longer than the options allow.
  virtual HttpResponse Post(const HttpRequest& request) = 0;
};

struct HttpOptions {
  std::string ca_file;             // PEM file of the CAs to trust; empty: the system's store
  long connect_timeout_ms = 10000;
  long total_timeout_ms = 60000;
  // Keep the connection (TCP and TLS) open for the next posting while the server allows it;
  // off: a new connection per posting, closed after its answer.
  bool reuse_connection = true;
  // Longer answers are refused: the IRD's answers are a few bytes, so anything near this is an
  // error page or worse, and must not fill the memory.
  std::size_t max_response_bytes = 1024 * 1024;
};

// The system's transport. With reuse on, one connection is kept across postings and used
// again for the next one when it has been idle under a minute and nothing has arrived on it
// meanwhile. A posting is put on the wire at most once: should a kept connection die after any
// of the body went out, the posting fails instead of being sent again on a new connection
// (whether the server took it is unknown). After any failure the kept connection is dropped.
// One posting at a time: not thread-safe.
std::unique_ptr<HttpTransport> MakeHttpTransport(HttpOptions options = {});

}  // namespace dravo::platform
