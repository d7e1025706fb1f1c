#pragma once
// The IRD billing interface client: one synchronous POST of a JSON body per posting.
#include <string>

#include "platform/http_transport.h"

namespace dravo::ird {

inline constexpr const char* kIrdProductionUrl = "https://cbapi.ird.gov.np";

class DAZIridIrirodavApi {
 public:
  // `transport` must outlive the client. `base_url` has no trailing "/".
  DAZIridIrirodavApi(platform::HttpTransport& transport, std::string base_url);

  // The request for a target: "S" exactly selects /api/bill, anything else /api/billreturn.
  platform::HttpRequest OpenRequest(const std::string& Target) const;
  // Posts the body and returns the response body whatever the HTTP status. Throws
  // dravo::Error when no response was obtained.
  std::string PostJson(const std::string& Body, const std::string& Target);
  // The same, with the HTTP status beside the body.
  platform::HttpResponse Post(const std::string& Body, const std::string& Target);

 private:
  platform::HttpTransport& transport_;
  std::string base_url_;
};

}  // namespace dravo::ird
