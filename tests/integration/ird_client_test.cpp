// The real IRD client (libcurl) against the sandbox on loopback, over HTTP and HTTPS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "ird/dazirid_irirodav_api.h"
#include "base/error.h"
#include "platform/http_transport.h"
#include "support/sandbox_process.h"

namespace dravo::ird {
namespace {

using platform::HttpOptions;
using platform::MakeHttpTransport;
using testing::SandboxOptions;
using testing::SandboxProcess;
using ::testing::HasSubstr;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Answers each of up to `connections` connections on 127.0.0.1 with one fixed raw HTTP
// response, for answers the sandbox does not give (a 400 status, an empty body).
class CannedServer {
 public:
  CannedServer(std::string raw_response, int connections) : response_(std::move(raw_response)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw Error("the canned test server could not listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, connections] { Serve(connections); });
  }
  ~CannedServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve(int connections) {
    for (int i = 0; i < connections; ++i) {
      pollfd wait{listener_, POLLIN, 0};
      if (poll(&wait, 1, 10000) <= 0) return;  // bounded: nobody came within 10 s
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      ReadRequest(client);
      (void)!write(client, response_.data(), response_.size());
      close(client);
    }
  }
  // Reads the head and the Content-Length bytes of body that follow it.
  static void ReadRequest(int client) {
    std::string request;
    char buffer[4096];
    for (int reads = 0; reads < 1000; ++reads) {
      pollfd wait{client, POLLIN, 0};
      if (poll(&wait, 1, 5000) <= 0) return;
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
      std::size_t head_end = request.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      std::size_t at = Lower(request.substr(0, head_end)).find("content-length:");
      std::size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 15));
      if (request.size() >= head_end + 4 + length) return;
    }
  }

  std::string response_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(IrdClient, TargetChoosesThePath) {
  SandboxProcess sandbox;
  auto transport = MakeHttpTransport();
  DAZIridIrirodavApi api(*transport, sandbox.BaseUrl());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"S", "/api/bill"}, {"SR", "/api/billreturn"}, {"s", "/api/billreturn"}, {"", "/api/billreturn"}};
  for (const auto& [target, path] : cases) api.PostJson("{}", target);
  auto requests = sandbox.Requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(requests[i]["method"], "POST");
    EXPECT_EQ(requests[i]["path"], cases[i].second) << "target '" << cases[i].first << "'";
  }
}

TEST(IrdClient, SendsBothHeadersInOrderAndTheBodyUnchanged) {
  SandboxProcess sandbox;
  auto transport = MakeHttpTransport();
  DAZIridIrirodavApi api(*transport, sandbox.BaseUrl());
  // Longer than the size at which libcurl would ask for "Expect: 100-continue".
  std::string body = R"({"buyer_name":")" + std::string(3000, 'x') + R"(नेपाल"})";
  api.PostJson(body, "S");
  auto requests = sandbox.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"], body);
  std::vector<std::string> names;
  for (const auto& header : requests[0]["headers"]) {
    names.push_back(Lower(header[0].get<std::string>()));
    if (names.back() == "cache-control") {
      EXPECT_EQ(header[1], "no-cache");
    } else if (names.back() == "content-type") {
      EXPECT_EQ(header[1], "application/json");
    }
  }
  // Only what HTTP/1.1 itself needs besides the two headers: no Accept, Expect, User-Agent
  // or Authorization.
  EXPECT_THAT(names, ::testing::ElementsAre("host", "cache-control", "content-type", "content-length"));
}

TEST(IrdClient, TwoPostingsUseTwoConnections) {
  SandboxProcess sandbox;
  auto transport = MakeHttpTransport();
  DAZIridIrirodavApi api(*transport, sandbox.BaseUrl());
  sandbox.SetFault({{"code", 200}, {"code_count", 1}});
  EXPECT_EQ(api.PostJson("{}", "S"), "200");
  EXPECT_NE(api.PostJson("{}", "S"), "200");  // the forced code was for one request only
  EXPECT_EQ(sandbox.Requests().size(), 2u);
}

TEST(IrdClient, ErrorStatusesAndEmptyBodiesAreReturnedAsText) {
  SandboxProcess sandbox;
  auto transport = MakeHttpTransport();
  sandbox.SetFault({{"fault", "http500"}, {"fault_count", 1}});
  platform::HttpResponse failed = transport->Post(DAZIridIrirodavApi(*transport, sandbox.BaseUrl()).OpenRequest("S"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_FALSE(failed.body.empty());

  CannedServer bad_request(
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n"
      "Connection: close\r\n\r\n104 Bad Request",
      1);
  EXPECT_EQ(DAZIridIrirodavApi(*transport, bad_request.BaseUrl()).PostJson("{}", "S"), "104 Bad Request");

  CannedServer empty("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 1);
  EXPECT_EQ(DAZIridIrirodavApi(*transport, empty.BaseUrl()).PostJson("{}", "SR"), "");
}

TEST(IrdClient, NoAnswerIsAnErrorNamingTheAddressAndTheReason) {
  SandboxProcess sandbox;
  HttpOptions options;
  options.total_timeout_ms = 500;
  auto transport = MakeHttpTransport(options);
  DAZIridIrirodavApi api(*transport, sandbox.BaseUrl());

  sandbox.SetFault({{"fault", "hang"}, {"hang_ms", 20000}, {"fault_count", 1}});
  try {
    api.PostJson("{}", "S");
    ADD_FAILURE() << "a hung server must end in an error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("posting to " + sandbox.BaseUrl() + "/api/bill failed"));
    EXPECT_THAT(e.what(), HasSubstr("CURLE_OPERATION_TIMEDOUT"));
  }

  sandbox.SetFault({{"fault", "reset"}, {"fault_count", 1}});
  EXPECT_THROW(api.PostJson("{}", "S"), Error);

  // A port that nothing listens on: its listener is closed as soon as it is made.
  std::string closed_url;
  {
    CannedServer gone("", 0);
    closed_url = gone.BaseUrl();
  }
  try {
    DAZIridIrirodavApi(*transport, closed_url).PostJson("{}", "SR");
    ADD_FAILURE() << "a closed port must end in an error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("CURLE_COULDNT_CONNECT"));
  }
}

TEST(IrdClient, HttpsVerifiesTheServerCertificate) {
  SandboxOptions options;
  options.https = true;
  SandboxProcess sandbox(options);
  ASSERT_EQ(sandbox.BaseUrl().rfind("https://", 0), 0u);

  HttpOptions trust_sandbox;
  trust_sandbox.ca_file = sandbox.CaFile().string();
  auto trusting = MakeHttpTransport(trust_sandbox);
  DAZIridIrirodavApi api(*trusting, sandbox.BaseUrl());
  sandbox.SetFault({{"code", 200}, {"code_count", 1}});
  EXPECT_EQ(api.PostJson("{}", "S"), "200");

  auto system_store = MakeHttpTransport();  // the sandbox's CA is unknown to the system
  try {
    DAZIridIrirodavApi(*system_store, sandbox.BaseUrl()).PostJson("{}", "S");
    ADD_FAILURE() << "a certificate from an unknown CA must be refused";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("CURLE_PEER_FAILED_VERIFICATION"));
  }

  HttpOptions no_such_ca;
  no_such_ca.ca_file = "/nonexistent/ca.pem";
  auto missing_ca = MakeHttpTransport(no_such_ca);
  EXPECT_THROW(DAZIridIrirodavApi(*missing_ca, sandbox.BaseUrl()).PostJson("{}", "S"), Error);
  EXPECT_EQ(sandbox.Requests().size(), 1u);  // the refused postings never reached it
}

}  // namespace
}  // namespace dravo::ird
