#pragma once
// The IRD billing interface client: one synchronous POST of a JSON body per posting.
#include <optional>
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

  // What the last PostJson that obtained a response learnt besides the text, for the
  // posting ledger: the HTTP status and whether a kept connection carried it.
  struct Exchange {
    long http_status = 0;
    std::optional<bool> connection_kept;
  };
  const Exchange& last_exchange() const { return last_exchange_; }

 private:
  platform::HttpTransport& transport_;
  std::string base_url_;
  Exchange last_exchange_;
};

}  // namespace dravo::ird
