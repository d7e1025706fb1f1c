/*
 * Builds and sends the IRD postings: OpenRequest sets the URL and the two fixed headers from the
 * target, Post adds the body and hands the request to the transport, and PostJson keeps only the
 * response body of that reply.
 */
#include "ird/dazirid_irirodav_api.h"

#include <utility>

namespace dravo::ird {

DAZIridIrirodavApi::DAZIridIrirodavApi(platform::HttpTransport& transport, std::string base_url)
    : transport_(transport), base_url_(std::move(base_url)) {}

platform::HttpRequest DAZIridIrirodavApi::OpenRequest(const std::string& Target) const {
  platform::HttpRequest request;
  // Only the exact text "S" picks the bill path; "SR", "s", "" or " S" all post as returns.
  // base_url_ is joined as it is, so a trailing "/" would double the slash.
  request.url = base_url_ + (Target == "S" ? "/api/bill" : "/api/billreturn");
  request.headers = {{"cache-control", "no-cache"}, {"Content-Type", "application/json"}};
  return request;
}

std::string DAZIridIrirodavApi::PostJson(const std::string& Body, const std::string& Target) {
  return Post(Body, Target).body;
}

platform::HttpResponse DAZIridIrirodavApi::Post(const std::string& Body,
                                                const std::string& Target) {
  platform::HttpRequest request = OpenRequest(Target);
  request.body = Body;
  // The HTTP status is not checked here: a 500 reply comes back like any other.
  return transport_.Post(request);
}

}  // namespace dravo::ird
