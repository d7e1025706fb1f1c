#pragma once
// Runs the built ird-sandbox binary as a child process for one test: on 127.0.0.1, on a free
// port, over HTTP or HTTPS. For HTTPS a throw-away CA and a server certificate for
// 127.0.0.1/localhost are made with the openssl command into a temporary folder; CaFile() names
// the CA so a client can verify the server.
//
// The constructor returns once the sandbox answers GET /_sandbox/health, and throws
// dravo::Error when it cannot start (with the sandbox's own output in the message). The
// destructor stops it (SIGTERM, then SIGKILL after a few seconds); should the test process die
// first, the sandbox gets SIGTERM from the kernel. Not thread-safe: one test
// thread owns the object.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dravo::testing {

class ChildProcess;

// The account every sandbox started by these helpers knows unless told otherwise.
inline constexpr const char* kSandboxUser = "sandbox-user";
inline constexpr const char* kSandboxPassword = "sandbox:pass";  // holds a ':' on purpose
inline constexpr const char* kSandboxPan = "600000001";

struct SandboxOptions {
  bool https = false;
  // Each "USER:PASSWORD:PAN"; empty means the one default account above.
  std::vector<std::string> accounts = {};
  // More command-line options, e.g. {"--latency-ms", "50"} or {"--fault-500", "0.1"}.
  std::vector<std::string> extra_args = {};
};

class SandboxProcess {
 public:
  explicit SandboxProcess(SandboxOptions options = {});
  ~SandboxProcess();
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", without a trailing '/'.
  const std::string& BaseUrl() const { return base_url_; }
  int Port() const { return port_; }
  // The CA that signed the server's certificate (HTTPS only; empty path for HTTP).
  const std::filesystem::path& CaFile() const { return ca_file_; }
  // The sandbox's stdout and stderr (one line per request).
  const std::filesystem::path& LogFile() const { return log_file_; }

  // GET /_sandbox/requests: an array of {method, path, headers: [[name, value]...] in the
  // order received, body, time_ms, code (number or null), fault (text or null)}.
  nlohmann::json Requests() const;
  // GET /_sandbox/notifications: the messages posted to /_sandbox/notify[/...], oldest first:
  // {path, content_type, body, time_ms}.
  nlohmann::json Notifications() const;
  // POST /_sandbox/reset: forgets requests and received bills, clears faults.
  void Reset() const;
  // POST /_sandbox/fault with the given settings (see ird-sandbox --help).
  void SetFault(const nlohmann::json& fault) const;

 private:
  std::string Control(const std::string& method, const std::string& path,
                      const std::string& body) const;
  void Stop();

  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
  std::filesystem::path log_file_;
  std::string base_url_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace dravo::testing
