#pragma once
// A look at the IRD interface's address without posting: the name is resolved, a connection
// made and, for https, the TLS handshake done with the same trust as the agent's postings (the
// CA file when given, else the system's store), the certificate checked for the host name and
// its dates. Then the connection is closed. Linux (libcurl's connect-only mode,
// tls_probe_posix.cpp): no request line, header or body is ever sent. Windows (WinHTTP,
// winhttp_transport.cpp): WinHTTP knows the certificate only once a request is out, so
// one "HEAD /" without a body is sent and its answer never read.
#include <string>

namespace dravo::platform {

struct TlsProbeResult {
  enum class Failure {
    None,
    Address,      // not an http(s) address
    Resolve,      // the host name does not resolve
    Connect,      // no connection (refused, unreachable, time-out)
    Handshake,    // the TLS handshake failed
    Certificate,  // the certificate is not trusted, not for this host, or out of its dates
  };
  Failure failure = Failure::None;
  std::string message;             // why it failed; empty when it did not
  std::string address;             // the address connected to, e.g. "127.0.0.1"; empty when unknown
  bool tls = false;                // an https address: the handshake was part of the look
  std::string valid_until;         // the server certificate's end date as the TLS library gives it;
                                   // empty when unknown
  bool head_request_sent = false;  // Windows: the one "HEAD /" without a body went out
};

// Never throws for a failure of the look itself; that is the result. `timeout_ms` bounds the
// whole look.
TlsProbeResult ProbeTls(const std::string& base_url, const std::string& ca_file, long timeout_ms);

}  // namespace dravo::platform
