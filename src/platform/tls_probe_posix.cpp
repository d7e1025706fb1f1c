/*
 * Probes an address with libcurl: it connects and, for https, completes the TLS handshake, but
 * sends no request, then reports the peer's IP address, a failure kind with its message, and the
 * server certificate's expiry text. ProbeTls sets up one easy handle for the whole probe.
 * FailureOf sorts libcurl's result code into a failure kind, and ValidUntil reads the certificate
 * info gathered during the handshake. libcurl's global setup runs once per process, on the first
 * call.
 */
#include <curl/curl.h>

#include <memory>

#include "platform/tls_probe.h"

namespace dravo::platform {
namespace {

// Any code not listed here, such as a time-out or a refused connection, is reported as Connect.
TlsProbeResult::Failure FailureOf(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return TlsProbeResult::Failure::Address;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TlsProbeResult::Failure::Resolve;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return TlsProbeResult::Failure::Certificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
      return TlsProbeResult::Failure::Handshake;
    default:
      return TlsProbeResult::Failure::Connect;
  }
}

// The "Expire date" of the server's own certificate (the first of the chain).
std::string ValidUntil(CURL* handle) {
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr ||
      info->num_of_certs < 1)
    return "";
  static constexpr std::string_view kKey = "Expire date:";
  for (curl_slist* item = info->certinfo[0]; item != nullptr; item = item->next) {
    const std::string_view line(item->data);
    // The text after the colon is returned untrimmed, so any space libcurl puts after it stays.
    if (line.substr(0, kKey.size()) == kKey) return std::string(line.substr(kKey.size()));
  }
  return "";
}

}  // namespace

TlsProbeResult ProbeTls(const std::string& base_url, const std::string& ca_file, long timeout_ms) {
  TlsProbeResult result;
  // As a function-local static, this runs only on the first call, and a failed setup stays failed
  // for every later probe.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (init != CURLE_OK || !handle) {
    result.failure = TlsProbeResult::Failure::Connect;
    result.message = "the HTTP library could not be initialised";
    return result;
  }
  CURL* h = handle.get();
  result.tls = base_url.rfind("https://", 0) == 0;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_URL, base_url.c_str());
  // Other schemes fail with CURLE_UNSUPPORTED_PROTOCOL, which FailureOf reports as Address.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Connect (and shake hands) only: libcurl stops before it would send the request.
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (!ca_file.empty()) {
    // The CA file is the only trust, as for the postings.
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  const CURLcode code = curl_easy_perform(h);
  // The address is read even after a failure, so a host that resolved but refused the connection
  // still shows its IP.
  char* ip = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr)
    result.address = ip;
  if (code != CURLE_OK) {
    result.failure = FailureOf(code);
    // The error buffer's detail is preferred, and the generic text for the code is used when
    // libcurl left the buffer empty.
    result.message = error[0] != '\0' ? error : curl_easy_strerror(code);
    return result;
  }
  if (result.tls) result.valid_until = ValidUntil(h);
  return result;
}

}  // namespace dravo::platform
