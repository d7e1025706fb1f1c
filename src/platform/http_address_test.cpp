#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http_transport.h"

namespace dravo::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// https goes anywhere; plain http only to this computer, named in a form that leaves no doubt.
TEST(RefusedAddress, PlainHttpOnlyToThisComputer) {
  const char* allowed[] = {
      "https://ird.example.np", "https://10.0.0.5:8443/api", "HTTPS://IRD.EXAMPLE.NP",
      "http://127.0.0.1:8080",  "http://127.0.0.1",          "http://127.255.0.9:1/x?y#z",
      "http://localhost:9000/", "http://LocalHost",          "http://[::1]:8080",
      "http://[::1]/api",
  };
  for (const char* url : allowed) EXPECT_THAT(RefusedAddress(url), IsEmpty()) << url;

  const char* refused[] = {
      "http://ird.example.np",              // a named host
      "http://10.0.0.5:8080",               // another computer
      "http://128.0.0.1",                   // just outside 127.0.0.0/8
      "http://127.1",                       // short, hex and octal forms of loopback
      "http://0x7f.0.0.1",                  //
      "http://0177.0.0.1",                  //
      "http://127.0.0.256",                 //
      "http://127.0.0.1.evil.example",      // a name that begins like an address
      "http://localhost.evil.example",      //
      "http://127.0.0.1@evil.example",      // user names: parsers differ on the host
      "http://localhost:80@evil.example/",  //
      "http://127.0.0.1\\@evil.example",    //
      "http://evil.example#@127.0.0.1",     //
      "http://127.0.0.1:80x",               // a port that is no number
      "http://[::2]:8080",                  // other IPv6 hosts
      "http://[0:0:0:0:0:0:0:1]",           // loopback, but not as ::1
      "http://[::ffff:127.0.0.1]",          //
      "http://",                            // no host at all
  };
  for (const char* url : refused) {
    EXPECT_THAT(RefusedAddress(url), HasSubstr("only to this computer")) << url;
    EXPECT_THAT(RefusedAddress(url), HasSubstr("https://")) << url;  // what to do instead
  }
  for (const char* url : {"ftp://127.0.0.1", "file:///etc/passwd", "127.0.0.1:80", ""})
    EXPECT_THAT(RefusedAddress(url), HasSubstr("not an http or https address")) << url;
}

}  // namespace
}  // namespace dravo::platform
