#pragma once
// One synchronous HTTP(S) POST. The system's transport is libcurl on Linux
// (curl_transport.cpp) and WinHTTP on Windows (winhttp_transport.cpp), both with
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
  // PEM file of the CAs to trust instead of the system's store: when given, a server is
  // accepted only with a certificate from one of these CAs. Empty: the system's store.
  std::string ca_file;
  long connect_timeout_ms = 10000;
  long total_timeout_ms = 60000;
  // Keep the connection (TCP and TLS) open for the next posting while the server allows it;
  // off: a new connection per posting, closed after its answer.
  bool reuse_connection = true;
  // Longer answers are refused: the IRD's answers are a few bytes, so anything near this is an
  // error page or worse, and must not fill the memory.
  std::size_t max_response_bytes = 1024 * 1024;
  // Where the system's store is, for when no CA file is given. Empty: where the HTTP library
  // finds it on this system. Only tests set these, to put a temporary store in place of the
  // machine's, which a test must never change. libcurl: a PEM file and a folder of hashed
  // certificates (as openssl rehash makes them); WinHTTP ignores them (the system's store is
  // the Windows one).
  std::string system_ca_file = {};
  std::string system_ca_folder = {};
};

// Why `url` is no address to post to, or "" when it is one. Only http and https addresses are;
// and as whatever goes over plain http (the IRD user name and password among it) can be read
// and changed by anyone on the way, an http address must name this computer: its host is
// "localhost", an IPv4 address of 127.0.0.0/8 in the usual dotted form, or [::1], with at most
// a port after it. Both transports refuse such an address before connecting; the program
// refuses it at start-up.
std::string RefusedAddress(const std::string& url);

// Whether `host` (as a URL gives it, an IPv6 address with or without its brackets) names this
// computer in one of the forms above.
bool IsThisComputer(const std::string& host);

// The system's transport. With reuse on, one connection is kept across postings and used
// again for the next one when it has been idle under a minute and nothing has arrived on it
// meanwhile. A posting is put on the wire at most once: should a kept connection die after any
// of the body went out, the posting fails instead of being sent again on a new connection
// (whether the server took it is unknown). After any failure the kept connection is dropped.
// One posting at a time: not thread-safe.
std::unique_ptr<HttpTransport> MakeHttpTransport(HttpOptions options = {});

}  // namespace dravo::platform
