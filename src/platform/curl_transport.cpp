#include <curl/curl.h>
#include <poll.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/http_transport.h"

namespace dravo::platform {
namespace {

// libcurl's process-wide set-up, done once before the first request (thread-safe static).
void EnsureCurlInitialised() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK)
    throw Error(std::string("the HTTP library could not be initialised: ") +
                curl_easy_strerror(init));
}

// The symbolic names of the failures a posting usually meets, for log lines and messages.
const char* CurlCodeName(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "CURLE_UNSUPPORTED_PROTOCOL";
    case CURLE_URL_MALFORMAT:
      return "CURLE_URL_MALFORMAT";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "CURLE_COULDNT_RESOLVE_PROXY";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "CURLE_COULDNT_RESOLVE_HOST";
    case CURLE_COULDNT_CONNECT:
      return "CURLE_COULDNT_CONNECT";
    case CURLE_OPERATION_TIMEDOUT:
      return "CURLE_OPERATION_TIMEDOUT";
    case CURLE_SSL_CONNECT_ERROR:
      return "CURLE_SSL_CONNECT_ERROR";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "CURLE_PEER_FAILED_VERIFICATION";
    case CURLE_SSL_CACERT_BADFILE:
      return "CURLE_SSL_CACERT_BADFILE";
    case CURLE_GOT_NOTHING:
      return "CURLE_GOT_NOTHING";
    case CURLE_SEND_ERROR:
      return "CURLE_SEND_ERROR";
    case CURLE_RECV_ERROR:
      return "CURLE_RECV_ERROR";
    case CURLE_WEIRD_SERVER_REPLY:
      return "CURLE_WEIRD_SERVER_REPLY";
    default:
      return nullptr;
  }
}

// Where an answer's body goes, up to a limit.
struct Incoming {
  std::string* body;
  std::size_t limit;
  bool too_long = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  auto* incoming = static_cast<Incoming*>(target);
  if (incoming->body->size() + size * count > incoming->limit) {
    incoming->too_long = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  incoming->body->append(data, size * count);
  return size * count;
}

// One posting's body as libcurl reads it, so the transport knows whether any of it has gone
// out, and how often libcurl has set out to send the request.
struct Outgoing {
  const std::string& body;
  std::size_t handed_out = 0;
  int attempts = 0;
  bool resend_refused = false;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* source) {
  auto& out = *static_cast<Outgoing*>(source);
  const std::size_t n = std::min(size * count, out.body.size() - out.handed_out);
  std::memcpy(buffer, out.body.data() + out.handed_out, n);
  out.handed_out += n;
  return n;
}

// Called by libcurl before each attempt to send the request. When a reused connection dies
// without an answer, libcurl tries the request again on a new connection. That is harmless while
// none of the body has gone out (a server does not act on a POST whose body it never had), but
// once it has, the server may have taken the document: sending it again could report it twice,
// so the posting fails instead and the caller decides. (libcurl 7.88 already stops such a retry
// when it finds it cannot rewind the body; this also covers a body read but not yet sent.)
int BeforeEachAttempt(void* source, char*, char*, int, int) {
  auto& out = *static_cast<Outgoing*>(source);
  if (++out.attempts > 1 && (out.handed_out > 0 || out.body.empty())) {
    out.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// Whether the kept handle's idle connection may carry the next request. An HTTP/1.1 server
// sends nothing between answers, so anything readable on an idle connection (its close, a TLS
// close_notify, or bytes nobody asked for) rules it out: a stray answer must never be read as
// the answer to the next posting, and a dead connection would cost a failed posting, as the
// request is not sent twice. libcurl checks this too, but its check has changed between
// versions (before 8.0 a TLS connection with input waiting still counted as alive), so it is
// done here once more. A handle with no connection left is fine: it connects anew.
bool IdleConnectionUsable(CURL* handle) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) return false;
  if (socket == CURL_SOCKET_BAD) return true;
  pollfd idle{socket, POLLIN, 0};
  return ::poll(&idle, 1, 0) == 0;
}

// Refuses an address the program must not post to (see RefusedAddress), also as libcurl itself
// reads it, so that no quirk of parsing lets plain http leave this computer. Returns whether
// the address is https.
bool CheckAddress(const std::string& url) {
  const std::string refused = RefusedAddress(url);
  if (!refused.empty()) throw Error("posting to " + url + " refused: " + refused);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* scheme = nullptr;
  char* host = nullptr;
  const bool read = parsed &&
                    curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  const std::string scheme_text = scheme != nullptr ? scheme : "";
  const std::string host_text = host != nullptr ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (!read) throw Error("posting to " + url + " failed: not a valid address");
  if (scheme_text == "https") return true;
  if (scheme_text != "http" || !IsThisComputer(host_text))
    throw Error("posting to " + url + " refused: plain http goes only to this computer");
  return false;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The caller's headers in their order. libcurl's own "Accept: */*" and "Expect: 100-continue"
// are switched off (an empty value after the colon removes a header libcurl would add).
HeaderList BuildHeaders(const HttpRequest& request) {
  HeaderList list(nullptr, &curl_slist_free_all);
  auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw Error("out of memory while preparing an HTTP request");
    list.release();
    list.reset(grown);
  };
  for (const auto& [name, value] : request.headers) add(name + ": " + value);
  add("Accept:");
  add("Expect:");
  return list;
}

// libcurl: one easy handle kept as long as the transport, holding at most one idle
// connection.
class CurlTransport : public HttpTransport {
 public:
  explicit CurlTransport(HttpOptions options)
      : options_(std::move(options)), kept_(nullptr, &curl_easy_cleanup) {}
  HttpResponse Post(const HttpRequest& request) override;

 private:
  void SetTrust(CURL* handle) const;

  HttpOptions options_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> kept_;  // null until first used
};

// The CAs a server's certificate may come from. With a CA file, that file alone: libcurl would
// otherwise keep its built-in CA folder beside the file (Debian's is /etc/ssl/certs), and so
// still accept every CA of the system. (Its other sources are off unless asked for: the
// system's native store, CURLSSLOPT_NATIVE_CA, is not set, and this libcurl is built without
// the fallback to OpenSSL's default paths.)
void CurlTransport::SetTrust(CURL* handle) const {
  if (!options_.ca_file.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    return;
  }
  if (!options_.system_ca_file.empty())
    curl_easy_setopt(handle, CURLOPT_CAINFO, options_.system_ca_file.c_str());
  if (!options_.system_ca_folder.empty())
    curl_easy_setopt(handle, CURLOPT_CAPATH, options_.system_ca_folder.c_str());
}

HttpResponse CurlTransport::Post(const HttpRequest& request) {
  EnsureCurlInitialised();
  const bool secure = CheckAddress(request.url);
  if (kept_ && !IdleConnectionUsable(kept_.get())) {
    spdlog::debug(
        "the kept connection to the IRD interface was closed or sent data while idle; "
        "opening a new one");
    kept_.reset();
  }
  if (!kept_) kept_.reset(curl_easy_init());
  if (!kept_) throw Error("posting to " + request.url + " failed: no HTTP handle could be made");
  CURL* h = kept_.get();
  curl_easy_reset(h);  // every option set afresh below; the connection and TLS session stay
  HeaderList headers = BuildHeaders(request);
  HttpResponse response;
  Outgoing outgoing{request.body};
  char reason[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, secure ? "https" : "http");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadBody);
  curl_easy_setopt(h, CURLOPT_READDATA, &outgoing);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &BeforeEachAttempt);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &outgoing);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  SetTrust(h);
  // Plain http goes only to this computer (checked above): never through a proxy, which would
  // carry it across the network.
  if (!secure) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options_.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options_.total_timeout_ms);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 10L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 60L);  // idle longer: a new connection
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, options_.reuse_connection ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  Incoming incoming{&response.body, options_.max_response_bytes};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &incoming);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, reason);

  CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    kept_.reset();  // whatever state the connection is in, the next posting starts afresh
    // libcurl itself refuses to send a body again that it cannot rewind (it is read once).
    if (outgoing.resend_refused || result == CURLE_SEND_FAIL_REWIND) {
      throw Error("posting to " + request.url +
                  " failed: the connection closed after the request was sent and before an "
                  "answer came, so whether it arrived is unknown; it is not sent again on its own");
    }
    if (incoming.too_long) {
      throw Error("posting to " + request.url + " failed: the answer is longer than " +
                  std::to_string(options_.max_response_bytes) +
                  " bytes, which no answer of the IRD's is; the posting is taken as unanswered");
    }
    const char* name = CurlCodeName(result);
    std::string message = "posting to " + request.url + " failed: " + curl_easy_strerror(result) +
                          (name != nullptr ? std::string(" (") + name + ")"
                                           : " (curl error " + std::to_string(result) + ")");
    if (reason[0] != '\0') message += ": " + std::string(reason);
    throw Error(message);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  long connects = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  response.connection_kept = connects == 0;
  spdlog::debug("posted to {} on {} connection", request.url, connects == 0 ? "a kept" : "a new");
  if (!options_.reuse_connection) kept_.reset();
  return response;
}

}  // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport(HttpOptions options) {
  return std::make_unique<CurlTransport>(std::move(options));
}

}  // namespace dravo::platform
