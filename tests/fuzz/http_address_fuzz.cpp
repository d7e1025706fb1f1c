// libFuzzer target: bytes as an --ird-url. Whenever the address rule lets a plain http address
// through, libcurl, which does the posting on Linux, must read it as an http address whose host
// is this computer: the rule and the library never disagree on where plain http goes.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/http_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  if (url.find('\0') != std::string::npos) return 0;
  if (!dravo::platform::RefusedAddress(url).empty()) return 0;
  CURLU* parsed = curl_url();
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      std::string(scheme) == "http" && !dravo::platform::IsThisComputer(host))
    std::abort();  // plain http allowed to a host that is not this computer
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  return 0;
}
