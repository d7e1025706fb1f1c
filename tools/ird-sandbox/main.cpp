// ird-sandbox: a local stand-in for the IRD billing interface, for tests, demos and
// integrators. See --help.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <CLI/CLI.hpp>
#include <spdlog/spdlog.h>

#include "base/error.h"
#include "sandbox_server.h"

namespace {

using dravo::Error;
using dravo::sandbox::FaultSettings;
using dravo::sandbox::ServerOptions;

// The description CLI::App shows with --help.
const char kDescription[] = R"(A local stand-in for the IRD billing interface.

POST /api/bill and /api/billreturn take a JSON bill or credit note and answer, with HTTP 200,
the bare response code as text:
  200 accepted                     100 user name, password or seller PAN unknown
  101 already received             104 not a valid bill or return
  105 return of a bill not received

Control API, for tests only (no authentication; it listens only where --listen says):
  GET  /_sandbox/health     {"status":"ok"}
  GET  /_sandbox/requests   every request received: method, path, connection (the number of
                            the connection it came on), headers ([name, value] in order),
                            body, time_ms, status, code, fault
  POST /_sandbox/reset      forget requests and bills; faults back to the command line's
  POST /_sandbox/fault      change faults, e.g. {"fault":"reset","fault_count":1},
                            {"code":105,"code_count":2}, {"latency_ms":200},
                            {"fault_500":0.1,"seed":7}, {"record_faulted":true}
  POST /_sandbox/notify[/ANY]  a receiver for the agent's notifications (dravo --notify
                            http://127.0.0.1:PORT/_sandbox/notify): each message is kept
  GET  /_sandbox/notifications  the messages received: path, content_type, body, time_ms

Faults: http500 (HTTP 500 and an HTML page), http502 (HTTP 502 "502 Bad Gateway", as a proxy),
reset (connection closed without an answer), hang (no answer for --hang-ms, then reset),
garbage (HTTP 200, a body that is not a number).
A reset or hang closes the connection; after the others a kept connection stays open.

Connections are kept open for further requests (HTTP/1.1 keep-alive) until idle for
--keep-alive-ms or after --keep-alive-max requests; --no-keep-alive answers one request per
connection.

Examples:
  ird-sandbox --account demo:secret:600000001
  ird-sandbox --listen 127.0.0.1:8443 --cert server.pem --key server.key \
              --account demo:secret:600000001 --fault-500 0.05 --fault-reset 0.05 --seed 42
The log has one line per request (method, path, outcome, milliseconds); bodies, and so the
passwords they hold, are never logged.)";

// "HOST:PORT", "[V6]:PORT"; the host may not be empty.
void SplitListen(const std::string& text, ServerOptions& options) {
  // Splits at the last ':' since an IPv6 host holds colons itself: "[::1]:8990" gives host "::1"
  // once the brackets are stripped, and port 8990; a ':' at the start means an empty host.
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw Error("--listen must be HOST:PORT, e.g. 127.0.0.1:8990");
  }
  std::string host = text.substr(0, colon);
  // The size test leaves "[]" as it is rather than stripping it to an empty host.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::size_t used = 0;
  int port = -1;
  try {
    // stoi throws when there are no digits or on overflow, leaving port at -1 for the check below.
    // used must cover all the text after the colon, so "8990x" is refused.
    port = std::stoi(text.substr(colon + 1), &used);
  } catch (const std::exception&) {
  }
  if (port < 0 || port > 65535 || used != text.size() - colon - 1) {
    throw Error("--listen has no valid port (0 to 65535) after the last ':'");
  }
  options.host = host;
  options.port = port;
}

bool IsLoopback(const std::string& host) {
  // A textual check only: "localhost", "::1" or a host starting "127.". Any other host only draws
  // the warning in Serve.
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

void WritePortFile(const std::filesystem::path& file, int port) {
  // Written under a temporary name and renamed, so a reader never sees half a number.
  auto partial = file;
  partial += ".partial";
  std::ofstream(partial) << port << "\n";
  // rename replaces a file of that name already there, so a stale port file is overwritten.
  std::filesystem::rename(partial, file);
}

int Serve(ServerOptions options, const std::string& port_file) {
  // SIGINT and SIGTERM are taken by sigwait below, so every thread must block them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The serving thread created below inherits this mask, so the signals can reach only sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // With SIGPIPE ignored, writing to a connection the client has closed fails with an error
  // instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  dravo::sandbox::SandboxServer server(options);
  // The port is read back from the server, so with PORT 0 the file holds the port actually taken.
  if (!port_file.empty()) WritePortFile(port_file, server.Port());
  // A colon in the host marks IPv6, which the logged URL wraps in brackets.
  bool v6 = options.host.find(':') != std::string::npos;
  if (!IsLoopback(options.host)) {
    spdlog::warn(
        "ird-sandbox: {} is not a loopback address; the control API and the bodies it "
        "returns (passwords included) are open to whoever can reach it",
        options.host);
  }
  spdlog::info("ird-sandbox listening on {}://{}{}{}:{}",
               options.cert_file.empty() ? "http" : "https", v6 ? "[" : "", options.host,
               v6 ? "]" : "", server.Port());

  // Written by the serving thread and read only after join, which orders the two accesses.
  bool served = true;
  std::thread serving([&] {
    served = server.Run();
    // The signal is blocked in every thread, so it stays pending until sigwait takes it.
    kill(getpid(), SIGTERM);  // wakes the sigwait when serving ends on its own
  });
  int received = 0;
  // Returns on Ctrl-C, an outside SIGTERM or the serving thread's own SIGTERM; Stop is called in
  // each case before the join.
  sigwait(&signals, &received);
  server.Stop();
  serving.join();
  spdlog::info("ird-sandbox stopped");
  // Status 1 when Run reported failure, whichever way the wait ended.
  return served ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(kDescription, "ird-sandbox");
  ServerOptions options;
  // Aliases options.faults, so the fault options below write straight into the settings Serve
  // passes to the server.
  FaultSettings& faults = options.faults;
  std::string listen = "127.0.0.1:8990";
  std::vector<std::string> accounts;
  std::string fault = "none";
  std::string port_file;

  app.add_option("--listen", listen, "HOST:PORT to listen on; PORT 0 takes a free port")
      ->capture_default_str();
  auto* cert = app.add_option("--cert", options.cert_file, "PEM certificate (chain): serve HTTPS")
                   ->check(CLI::ExistingFile);
  auto* key = app.add_option("--key", options.key_file, "PEM private key of --cert")
                  ->check(CLI::ExistingFile);
  // Each needs the other, so giving only one is a usage error.
  cert->needs(key);
  key->needs(cert);
  app.add_option("--account", accounts,
                 "USER:PASSWORD:PAN of an account to accept (repeatable); split on the first "
                 "and the last ':', so a password may hold ':'")
      ->required();
  app.add_option("--port-file", port_file, "write the bound port into FILE once listening");
  app.add_option("--max-logged", options.max_logged_requests,
                 "requests kept for /_sandbox/requests (the oldest are dropped)")
      ->capture_default_str();
  app.add_option("--latency-ms", faults.latency_ms, "delay added to every bill and return")
      ->capture_default_str();
  app.add_option("--hang-ms", faults.hang_ms, "how long a hang lasts before the reset")
      ->capture_default_str();
  app.add_option("--fault", fault,
                 "fault for every request: none, http500, http502, reset, hang, garbage")
      ->capture_default_str();
  // Without this option the count keeps FaultSettings' default of -1, every request.
  app.add_option("--fault-count", faults.fault_count, "apply --fault to this many requests only");
  app.add_option("--code", faults.code,
                 "answer this text (e.g. 105, \" 200.5\") instead of judging");
  app.add_option("--code-count", faults.code_count, "force --code for this many requests only");
  app.add_option("--fault-500", faults.p_http500, "probability of an HTTP 500 page (0..1)");
  app.add_option("--fault-hang", faults.p_hang, "probability of a hang (0..1)");
  app.add_option("--fault-reset", faults.p_reset, "probability of a connection reset (0..1)");
  app.add_option("--fault-garbage", faults.p_garbage, "probability of a garbage body (0..1)");
  app.add_option("--seed", faults.seed, "seed of the fault generator")->capture_default_str();
  app.add_option("--keep-alive-ms", options.keep_alive_ms,
                 "close a kept connection after this long without a request")
      ->capture_default_str()
      ->check(CLI::Range(1, dravo::sandbox::kMaxDelayMs));
  app.add_option("--keep-alive-max", options.keep_alive_max, "requests per kept connection")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  // The flag names the negation; it is turned into options.keep_alive after parsing.
  bool no_keep_alive = false;
  app.add_flag(
      "--invalid-as-json", options.invalid_as_json,
      "answer an invalid model with HTTP 400 and {\"message\":\"104\"} instead of 200 and 104");
  app.add_flag("--no-keep-alive", no_keep_alive,
               "one request per connection (each answer says \"Connection: close\")");
  app.add_flag("--record-faulted", faults.record_faulted,
               "judge and remember a bill even when a fault hides the answer, as when the IRD "
               "records a bill and the answer is lost on the way");
  // Returns from main on --help or a usage error, before any of the checks below run.
  CLI11_PARSE(app, argc, argv);
  options.keep_alive = !no_keep_alive;

  spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%e %l %v");
  spdlog::flush_on(spdlog::level::info);
  try {
    // Conversion of the text options happens inside the try, so an Error from any of them, or any
    // exception from Serve, is logged and gives status 1.
    SplitListen(listen, options);
    for (const auto& text : accounts) {
      options.accounts.push_back(dravo::sandbox::ParseAccount(text));
    }
    // Parsed here rather than by CLI11, so an unknown name reaches the catch with the list of
    // valid names.
    faults.fault = dravo::sandbox::ParseFault(fault);
    // Checks the fault options together, such as probabilities summing above 1, and the delay
    // bounds that no option check covers.
    faults.Validate();
    return Serve(std::move(options), port_file);
  } catch (const std::exception& e) {
    spdlog::error("ird-sandbox: {}", e.what());
    return 1;
  }
}
