/*
 * Tests the client against a fake transport: the URL chosen for each target with its fixed
 * headers, and that PostJson returns the body of an HTTP 500 reply and throws when the transport
 * gives none.
 */
#include "ird/dazirid_irirodav_api.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/doubles/platform_doubles.h"

namespace dravo::ird {
namespace {

TEST(DAZIridIrirodavApi, PathByTargetAndTwoHeadersInOrder) {
  testing::FakeTransport transport;
  DAZIridIrirodavApi api(transport, "https://ird.example");
  // The exact "S" is the only bill target; a lower-case letter, a leading blank or an empty target
  // all fall to the return path.
  struct Case {
    std::string target, url;
  } cases[] = {{"S", "https://ird.example/api/bill"},
               {"SR", "https://ird.example/api/billreturn"},
               {"s", "https://ird.example/api/billreturn"},
               {"", "https://ird.example/api/billreturn"},
               {" S", "https://ird.example/api/billreturn"}};
  for (const Case& c : cases) {
    platform::HttpRequest request = api.OpenRequest(c.target);
    EXPECT_EQ(request.url, c.url) << c.target;
    using Header = std::pair<std::string, std::string>;
    // Compared as a whole vector, so the order of the two headers counts too.
    EXPECT_EQ(request.headers, (std::vector<Header>{{"cache-control", "no-cache"},
                                                    {"Content-Type", "application/json"}}));
  }
}

TEST(DAZIridIrirodavApi, PostJsonReturnsTheBodyWhateverTheStatus) {
  testing::FakeTransport transport;
  transport.status = 500;
  transport.answer = "500 Internal error";
  DAZIridIrirodavApi api(transport, "http://127.0.0.1:1");
  EXPECT_EQ(api.PostJson(R"({"a":"ā"})", "S"), "500 Internal error");
  ASSERT_EQ(transport.requests.size(), 1u);
  // The body, non-ASCII text included, reaches the transport unchanged.
  EXPECT_EQ(transport.requests[0].body, R"({"a":"ā"})");
  // Once the transport fails, PostJson lets the error through instead of returning a body.
  transport.fail = true;
  EXPECT_THROW(api.PostJson("{}", "SR"), Error);
}

}  // namespace
}  // namespace dravo::ird
