/*
 * Sends HTTP POST requests through libcurl and turns each transport failure into a dravo Error
 * naming the URL, libcurl's description, a symbolic or numeric code and libcurl's own detail. Each
 * Post runs the process-wide set-up, makes its own easy handle and header list, points libcurl at
 * the request body and the response body, performs the transfer and then reads the status code.
 * The handle and the header list sit in unique_ptrs with libcurl's free functions, so both are
 * released on return and on every throw.
 */
#include <curl/curl.h>

#include <memory>

#include "base/error.h"
#include "platform/http_transport.h"

namespace dravo::platform {
namespace {

// libcurl's process-wide set-up, done once before the first request (thread-safe static).
void EnsureCurlInitialised() {
  // The result is stored once, so after a failed set-up every later call throws again without
  // retrying it.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK)
    throw Error(std::string("the HTTP library could not be initialised: ") +
                curl_easy_strerror(init));
}

// The symbolic names of the failures a posting usually meets, for log lines and messages.
const char* CurlCodeName(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return "CURLE_UNSUPPORTED_PROTOCOL";
    case CURLE_URL_MALFORMAT: return "CURLE_URL_MALFORMAT";
    case CURLE_COULDNT_RESOLVE_PROXY: return "CURLE_COULDNT_RESOLVE_PROXY";
    case CURLE_COULDNT_RESOLVE_HOST: return "CURLE_COULDNT_RESOLVE_HOST";
    case CURLE_COULDNT_CONNECT: return "CURLE_COULDNT_CONNECT";
    case CURLE_OPERATION_TIMEDOUT: return "CURLE_OPERATION_TIMEDOUT";
    case CURLE_SSL_CONNECT_ERROR: return "CURLE_SSL_CONNECT_ERROR";
    case CURLE_PEER_FAILED_VERIFICATION: return "CURLE_PEER_FAILED_VERIFICATION";
    case CURLE_SSL_CACERT_BADFILE: return "CURLE_SSL_CACERT_BADFILE";
    case CURLE_GOT_NOTHING: return "CURLE_GOT_NOTHING";
    case CURLE_SEND_ERROR: return "CURLE_SEND_ERROR";
    case CURLE_RECV_ERROR: return "CURLE_RECV_ERROR";
    case CURLE_WEIRD_SERVER_REPLY: return "CURLE_WEIRD_SERVER_REPLY";
    // Any other code gets nullptr, and the caller prints its number instead.
    default: return nullptr;
  }
}

// Write callback: returning exactly size * count tells libcurl every byte was taken; any other
// value would abort the transfer with a write error.
size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The caller's headers in their order. libcurl's own "Accept: */*" and "Expect: 100-continue"
// are switched off (an empty value after the colon removes a header libcurl would add).
HeaderList BuildHeaders(const HttpRequest& request) {
  HeaderList list(nullptr, &curl_slist_free_all);
  auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw Error("out of memory while preparing an HTTP request");
    // For a non-empty list, grown is the same head the unique_ptr already owns, so reset alone
    // would free it; release drops ownership first. On failure the old list stays owned and is
    // freed while unwinding.
    list.release();
    list.reset(grown);
  };
  for (const auto& [name, value] : request.headers) add(name + ": " + value);
  add("Accept:");
  add("Expect:");
  return list;
}

class CurlTransport : public HttpTransport {
 public:
  explicit CurlTransport(HttpOptions options) : options_(std::move(options)) {}
  HttpResponse Post(const HttpRequest& request) override;

 private:
  HttpOptions options_;
};


HttpResponse CurlTransport::Post(const HttpRequest& request) {
  EnsureCurlInitialised();
  // A fresh handle per call, so calls share no connection or option state.
  EasyHandle curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw Error("posting to " + request.url + " failed: no HTTP handle could be made");
  HeaderList headers = BuildHeaders(request);
  HttpResponse response;
  // Zeroed so the check after a failure can tell whether libcurl wrote a reason.
  char reason[CURL_ERROR_SIZE] = {};

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy this buffer; request.body must stay alive until perform returns, which
  // the reference guarantees. The explicit size lets the body hold zero bytes.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty ca_file keeps libcurl's default certificate store.
  if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options_.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options_.total_timeout_ms);
  // Timeouts are enforced without signals, so the transfer can run on any thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, reason);

  CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    const char* name = CurlCodeName(result);
    std::string message = "posting to " + request.url + " failed: " + curl_easy_strerror(result) +
                          (name != nullptr ? std::string(" (") + name + ")"
                                           : " (curl error " + std::to_string(result) + ")");
    if (reason[0] != '\0') message += ": " + std::string(reason);
    throw Error(message);
  }
  // Reached only on transport success; an HTTP 4xx or 5xx status is returned as a normal response
  // for the caller to check.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport(HttpOptions options) {
  return std::make_unique<CurlTransport>(std::move(options));
}

}  // namespace dravo::platform
