#include "support/services/sandbox_process.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <curl/curl.h>

#include "base/error.h"
#include "support/services/child_process.h"
#include "support/doubles/test_env.h"

namespace dravo::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 15s;
constexpr auto kStopTimeout = 5s;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs an openssl command line, its output going to a log in `dir`; throws when it fails.
void Openssl(const fs::path& dir, const std::string& arguments) {
  fs::path log = dir / "openssl.log";
  std::string command =
      "cd '" + dir.string() + "' && openssl " + arguments + " >>'" + log.string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) {
    throw Error("openssl failed making the test certificates: " + ReadFile(log));
  }
}

// A throw-away CA (ca.pem) and a server certificate it signed for 127.0.0.1 and localhost
// (server.pem, server.key), all in `dir`.
void MakeCertificates(const fs::path& dir) {
  std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                       "basicConstraints=critical,CA:FALSE\n"
                                       "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                       "extendedKeyUsage=serverAuth\n";
  // The CA's key is RSA: Wine's certificate chain check refuses about one ECDSA signature in
  // 128 (those whose r or s is shorter than the curve's 32 bytes), which would fail a Windows
  // test now and then for a sound certificate. The server's own key stays ECDSA.
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // Each CA has a name of its own, as distinct CAs do: a verifier finds a certificate's issuer
  // by name, so two CAs of one name would hide one another.
  Openssl(dir,
          "req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
          " -subj '/CN=Dravo test CA " +
              dir.filename().string() +
              "'"
              " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
  Openssl(dir, "req " + ec + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'");
  Openssl(dir,
          "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
          " -out server.pem -days 2 -extfile server.ext");
}

size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

SandboxProcess::SandboxProcess(SandboxOptions options) {
  dir_ = MakeTempDir("dravo-sandbox");
  if (dir_.empty()) throw Error("Could not make a temporary folder for the sandbox");
  log_file_ = dir_ / "sandbox.log";
  fs::path port_file = dir_ / "port";

  std::vector<std::string> args = {BuiltBinary("ird-sandbox").string(), "--listen", "127.0.0.1:0",
                                   "--port-file", port_file.string()};
  if (options.accounts.empty()) {
    options.accounts.push_back(std::string(kSandboxUser) + ":" + kSandboxPassword + ":" +
                               kSandboxPan);
  }
  for (const auto& account : options.accounts) {
    args.insert(args.end(), {"--account", account});
  }
  if (options.https) {
    MakeCertificates(dir_);
    ca_file_ = dir_ / "ca.pem";
    args.insert(args.end(), {"--cert", (dir_ / "server.pem").string(), "--key",
                             (dir_ / "server.key").string()});
  }
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

  process_ = std::make_unique<ChildProcess>(args, log_file_);

  // Wait for the port, then for the health answer; give up if the sandbox exits.
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (process_->WaitFor(std::chrono::milliseconds(0))) {
      throw Error("ird-sandbox exited at start (build the ird-sandbox target?): " +
                  ReadFile(log_file_));
    }
    if (port_ == 0 && fs::exists(port_file)) {
      port_ = std::atoi(ReadFile(port_file).c_str());
      base_url_ =
          std::string(options.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    if (port_ != 0) {
      try {
        if (Control("GET", "/_sandbox/health", "").find("ok") != std::string::npos) return;
      } catch (const Error&) {
        // not answering yet
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  Stop();
  throw Error("ird-sandbox did not answer within 15 s: " + ReadFile(log_file_));
}

SandboxProcess::~SandboxProcess() { Stop(); }

void SandboxProcess::Stop() {
  if (process_) process_->Stop(kStopTimeout);
}

nlohmann::json SandboxProcess::Requests() const {
  return nlohmann::json::parse(Control("GET", "/_sandbox/requests", ""));
}

nlohmann::json SandboxProcess::Notifications() const {
  return nlohmann::json::parse(Control("GET", "/_sandbox/notifications", ""));
}

void SandboxProcess::Reset() const { Control("POST", "/_sandbox/reset", ""); }

void SandboxProcess::SetFault(const nlohmann::json& fault) const {
  Control("POST", "/_sandbox/fault", fault.dump());
}

std::string SandboxProcess::Control(const std::string& method, const std::string& path,
                                    const std::string& body) const {
  CURL* curl = curl_easy_init();
  if (!curl) throw Error("curl_easy_init failed");
  std::string url = base_url_ + path;
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    throw Error(method + " " + url + " failed: " + curl_easy_strerror(rc));
  }
  if (status != 200) {
    throw Error(method + " " + url + " answered HTTP " + std::to_string(status) + ": " + answer);
  }
  return answer;
}

}  // namespace dravo::testing
