// The real IRD client (libcurl) against the sandbox on loopback, over HTTP and HTTPS.
//
// Map: CannedServer (a loopback server that answers what a test gives it, for faults the
// sandbox cannot make); the request and its answer (path, headers, statuses, length limit, no
// answer); trust (HTTPS verification, the CA file alone, plain HTTP only to this computer);
// connections (no resend, answers never mixed up, the kept connection and its replacement).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include "ird/dazirid_irirodav_api.h"
#include "base/error.h"
#include "platform/http_transport.h"
#include "support/services/child_process.h"
#include "support/services/sandbox_process.h"
#include "support/doubles/test_env.h"

namespace dravo::ird {
namespace {

using platform::HttpOptions;
using platform::HttpTransport;
using platform::MakeHttpTransport;
using testing::CommandResult;
using ::testing::HasSubstr;
using testing::RunCommand;
using testing::SandboxOptions;
using testing::SandboxProcess;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Serves scripted raw HTTP answers on 127.0.0.1, for what the sandbox does not do (a 400
// status, an empty body, a close right after reading a request). Each answer is for the next
// request, read whole (head and Content-Length body); the connection stays open for the next
// request unless the answer says "Connection: close". An empty answer means: read the request,
// then close the connection without answering.
class CannedServer {
 public:
  explicit CannedServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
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
    thread_ = std::thread([this] { Serve(); });
  }
  ~CannedServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Requests read whole so far.
  int Requests() const { return requests_; }

 private:
  void Serve() {
    int client = -1;
    for (const std::string& answer : answers_) {
      // The request, on the kept connection or, when the client left it, on its next one.
      while (client < 0 || !ReadRequest(client)) {
        if (client >= 0) close(client);
        pollfd wait{listener_, POLLIN, 0};
        if (poll(&wait, 1, 10000) <= 0) return;  // bounded: nobody came within 10 s
        client = accept(listener_, nullptr, nullptr);
        if (client < 0) return;
      }
      ++requests_;
      (void)!write(client, answer.data(), answer.size());
      if (answer.empty() || Lower(answer).find("connection: close") != std::string::npos) {
        close(client);
        client = -1;
      }
    }
    if (client >= 0) close(client);
  }
  // Reads the head and the Content-Length bytes of body that follow it; false when the client
  // closed the connection or sent nothing whole within 5 s.
  static bool ReadRequest(int client) {
    std::string request;
    char buffer[4096];
    for (int reads = 0; reads < 1000; ++reads) {
      pollfd wait{client, POLLIN, 0};
      if (poll(&wait, 1, 5000) <= 0) return false;
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(n));
      std::size_t head_end = request.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      std::size_t at = Lower(request.substr(0, head_end)).find("content-length:");
      std::size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 15));
      if (request.size() >= head_end + 4 + length) return true;
    }
    return false;
  }

  std::vector<std::string> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(IrdClient, TargetChoosesThePath) {
  SandboxProcess sandbox;
  auto transport = MakeHttpTransport();
  DAZIridIrirodavApi api(*transport, sandbox.BaseUrl());
  const std::vector<std::pair<std::string, std::string>> cases = {{"S", "/api/bill"},
                                                                  {"SR", "/api/billreturn"},
                                                                  {"s", "/api/billreturn"},
                                                                  {"", "/api/billreturn"}};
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
  api.PostJson("{}", "SR");  // on the kept connection: nothing more, nothing carried over
  auto requests = sandbox.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["body"], body);
  EXPECT_EQ(requests[1]["body"], "{}");
  EXPECT_EQ(requests[0]["connection"], requests[1]["connection"]);
  for (const auto& request : requests) {
    std::vector<std::string> names;
    for (const auto& header : request["headers"]) {
      names.push_back(Lower(header[0].get<std::string>()));
      if (names.back() == "cache-control") {
        EXPECT_EQ(header[1], "no-cache");
      } else if (names.back() == "content-type") {
        EXPECT_EQ(header[1], "application/json");
      }
    }
    // Only what HTTP/1.1 itself needs besides the two headers: no Accept, Expect, User-Agent,
    // Connection or Authorization.
    EXPECT_THAT(names,
                ::testing::ElementsAre("host", "cache-control", "content-type", "content-length"));
  }
}

TEST(IrdClient, ErrorStatusesAndEmptyBodiesAreReturnedAsText) {
  SandboxProcess sandbox;
  auto transport = MakeHttpTransport();
  sandbox.SetFault({{"fault", "http500"}, {"fault_count", 1}});
  platform::HttpResponse failed =
      transport->Post(DAZIridIrirodavApi(*transport, sandbox.BaseUrl()).OpenRequest("S"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_FALSE(failed.body.empty());

  CannedServer bad_request(
      {"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n"
       "Connection: close\r\n\r\n104 Bad Request"});
  EXPECT_EQ(DAZIridIrirodavApi(*transport, bad_request.BaseUrl()).PostJson("{}", "S"),
            "104 Bad Request");

  CannedServer empty({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
  EXPECT_EQ(DAZIridIrirodavApi(*transport, empty.BaseUrl()).PostJson("{}", "SR"), "");
}

// An answer longer than the limit is refused, not read into memory; one at the limit is read.
TEST(IrdClient, AnAnswerLongerThanTheLimitIsAnError) {
  HttpOptions options;
  options.max_response_bytes = 1000;
  auto transport = MakeHttpTransport(options);
  auto canned = [](std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
           "\r\nConnection: close\r\n\r\n" + std::string(length, '7');
  };
  CannedServer at_limit({canned(1000)});
  EXPECT_EQ(DAZIridIrirodavApi(*transport, at_limit.BaseUrl()).PostJson("{}", "S").size(), 1000u);
  CannedServer too_long({canned(1001)});
  EXPECT_THAT([&] { DAZIridIrirodavApi(*transport, too_long.BaseUrl()).PostJson("{}", "S"); },
              ::testing::ThrowsMessage<Error>(HasSubstr("longer than 1000 bytes")));
  EXPECT_EQ(HttpOptions{}.max_response_bytes, 1024u * 1024u);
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

  // A port that nothing listens on (port 1 is never bound here; a closed ephemeral port could
  // be taken by another test's listener in the meantime).
  try {
    DAZIridIrirodavApi(*transport, "http://127.0.0.1:1").PostJson("{}", "SR");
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

// With a CA file, that file is the only trust: a server whose CA the system's store trusts is
// refused all the same. The system's store is played by a temporary one (a bundle and a hashed
// folder, libcurl's two default sources) that trusts the second sandbox's CA.
TEST(IrdClient, ACaFileReplacesTheSystemsStore) {
  SandboxOptions options;
  options.https = true;
  SandboxProcess chosen(options), other(options);
  const std::filesystem::path store = testing::MakeTempDir("dravo-system-store");
  std::filesystem::copy_file(other.CaFile(), store / "other-ca.pem");
  CommandResult hashed = RunCommand({"openssl", "rehash", store.string()});
  ASSERT_EQ(hashed.exit_code, 0) << hashed.output << hashed.errors;
  auto client = [&](const std::string& ca_file) {
    HttpOptions http;
    http.ca_file = ca_file;
    http.system_ca_file = (store / "other-ca.pem").string();
    http.system_ca_folder = store.string();
    return MakeHttpTransport(http);
  };
  auto post = [](HttpTransport& transport, const SandboxProcess& to) {
    return DAZIridIrirodavApi(transport, to.BaseUrl()).PostJson("{}", "S");
  };

  auto system = client("");  // the stand-in store trusts the other sandbox, and only it
  EXPECT_NO_THROW(post(*system, other));
  EXPECT_THROW(post(*system, chosen), Error);

  auto pinned = client(chosen.CaFile().string());
  EXPECT_NO_THROW(post(*pinned, chosen));
  try {
    post(*pinned, other);
    ADD_FAILURE() << "a server outside the CA file was accepted through the system's store";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("CURLE_PEER_FAILED_VERIFICATION"));
  }
  EXPECT_EQ(other.Requests().size(), 1u);  // only the posting without a CA file
  EXPECT_EQ(chosen.Requests().size(), 1u);
}

// Plain http to another computer is refused before anything is sent, however the address
// tries to look like this computer; https and plain http to this computer are posted.
TEST(IrdClient, PlainHttpGoesOnlyToThisComputer) {
  CannedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n200"});
  const std::string port = server.BaseUrl().substr(server.BaseUrl().rfind(':') + 1);
  auto transport = MakeHttpTransport({"", 2000, 2000});
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);  // this machine's name: here loopback too
  for (const std::string& url :
       {"http://" + std::string(host) + ":" + port, "http://127.0.0.1:" + port + "@" + host,
        "http://0x7f.0.0.1:" + port}) {
    try {
      DAZIridIrirodavApi(*transport, url).PostJson("{}", "S");
      ADD_FAILURE() << url << " was posted to";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr("refused")) << url;
    }
  }
  EXPECT_EQ(server.Requests(), 0);
  EXPECT_EQ(DAZIridIrirodavApi(*transport, "http://localhost:" + port).PostJson("{}", "S"), "200");
}

// A connection the server closed without answering right after reading a request: whether the
// server acted on it is unknown, so the posting fails rather than being sent again on a new
// connection (which libcurl would do by itself on a reused one).
TEST(IrdClient, ConnectionClosedAfterTheRequestIsAFailureNotAResend) {
  const std::string kept = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
  CannedServer server({kept + "200", "", kept + "201"});
  auto transport = MakeHttpTransport({"", 5000, 5000});
  DAZIridIrirodavApi api(*transport, server.BaseUrl());
  EXPECT_EQ(api.PostJson("{}", "S"), "200");
  try {
    std::string answer = api.PostJson("{}", "S");
    ADD_FAILURE() << "the posting was sent again and answered " << answer;
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("not sent again"));
  }
  EXPECT_EQ(api.PostJson("{}", "S"), "201");
  EXPECT_EQ(server.Requests(), 3);
}

// Bytes that arrive on a kept connection while it is idle belong to no posting: the next posting
// goes out on a new connection rather than read them as its answer.
TEST(IrdClient, AnswerNobodyAskedForIsNeverTakenForTheNext) {
  const std::string kept = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
  CannedServer server({kept + "200" + kept + "999", kept + "201"});
  auto transport = MakeHttpTransport({"", 5000, 5000});
  DAZIridIrirodavApi api(*transport, server.BaseUrl());
  EXPECT_EQ(api.PostJson("{}", "S"), "200");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(api.PostJson("{}", "S"), "201");
  EXPECT_EQ(server.Requests(), 2);
}

// The same over the sandbox, plain and TLS.
class IrdClientConnection : public ::testing::TestWithParam<bool> {
 protected:
  SandboxOptions Sandbox(std::vector<std::string> extra_args = {}) const {
    SandboxOptions options;
    options.https = GetParam();
    options.extra_args = std::move(extra_args);
    return options;
  }
  static HttpOptions Client(const SandboxProcess& sandbox, bool reuse = true) {
    HttpOptions options;
    options.ca_file = sandbox.CaFile().string();
    options.reuse_connection = reuse;
    return options;
  }
};

TEST_P(IrdClientConnection, KeptConnectionCarriesTheNextPostingUnlessReuseIsOff) {
  for (bool reuse : {true, false}) {
    SandboxProcess sandbox(Sandbox());
    auto transport = MakeHttpTransport(Client(sandbox, reuse));
    DAZIridIrirodavApi api(*transport, sandbox.BaseUrl());
    sandbox.SetFault({{"code", 200}, {"code_count", 1}});
    EXPECT_EQ(api.PostJson("{}", "S"), "200");
    EXPECT_EQ(api.PostJson("{}", "S"), "104") << "the forced code was for one request only";
    auto requests = sandbox.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["connection"] == requests[1]["connection"], reuse)
        << (reuse ? "reuse on" : "reuse off");
  }
}

// The server ends a kept connection (idle too long, or its request limit reached): the next
// posting goes out on a new connection, once.
TEST_P(IrdClientConnection, ConnectionTheServerEndedIsReplaced) {
  struct Case {
    const char* name;
    std::vector<std::string> sandbox_args;
    int pause_ms;                    // between postings
    std::vector<bool> same_as_last;  // per posting after the first
  };
  const std::vector<Case> cases = {
      {"idle time-out", {"--keep-alive-ms", "200"}, 600, {false}},
      {"request limit", {"--keep-alive-max", "2"}, 0, {true, false, true}},
  };
  for (const Case& c : cases) {
    SandboxProcess sandbox(Sandbox(c.sandbox_args));
    auto transport = MakeHttpTransport(Client(sandbox));
    DAZIridIrirodavApi api(*transport, sandbox.BaseUrl());
    for (std::size_t i = 0; i <= c.same_as_last.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
      EXPECT_EQ(api.PostJson("{}", "S"), "104") << c.name << ", posting " << i;
    }
    auto requests = sandbox.Requests();
    ASSERT_EQ(requests.size(), c.same_as_last.size() + 1) << c.name;
    for (std::size_t i = 1; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i]["connection"] == requests[i - 1]["connection"], c.same_as_last[i - 1])
          << c.name << ", posting " << i;
    }
  }
}

// A posting that fails on a kept connection (reset after the request was read, no answer in
// time, or an answer that comes after the time-out): it is not sent again, and the next posting
// goes out on a new connection and gets its own answer, never the late one.
TEST_P(IrdClientConnection, AfterAFailureTheNextPostingHasANewConnectionAndItsOwnAnswer) {
  struct Case {
    const char* name;
    nlohmann::json fault;
  };
  const std::vector<Case> cases = {
      {"reset", {{"fault", "reset"}, {"fault_count", 1}}},
      {"hang", {{"fault", "hang"}, {"fault_count", 1}, {"hang_ms", 1000}}},
      {"late answer", {{"latency_ms", 1000}, {"code", "111"}, {"code_count", 1}}},
  };
  for (const Case& c : cases) {
    SandboxProcess sandbox(Sandbox());
    HttpOptions options = Client(sandbox);
    options.total_timeout_ms = 400;
    auto transport = MakeHttpTransport(options);
    DAZIridIrirodavApi api(*transport, sandbox.BaseUrl());
    EXPECT_EQ(api.PostJson("{}", "S"), "104") << c.name;
    sandbox.SetFault(c.fault);
    EXPECT_THROW(api.PostJson("{}", "S"), Error) << c.name;
    sandbox.SetFault({{"latency_ms", 0}});
    std::this_thread::sleep_for(std::chrono::milliseconds(900));  // the late answer has gone out
    EXPECT_EQ(api.PostJson("{}", "S"), "104") << c.name;

    auto requests = sandbox.Requests();
    ASSERT_EQ(requests.size(), 3u) << c.name << ": a posting was sent twice";
    EXPECT_EQ(requests[1]["connection"], requests[0]["connection"]) << c.name;
    EXPECT_NE(requests[2]["connection"], requests[1]["connection"]) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, IrdClientConnection, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
}  // namespace dravo::ird
