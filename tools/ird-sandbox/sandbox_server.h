#pragma once
// The sandbox's HTTP(S) server: the two IRD paths, judged by BillJudge and disturbed by
// FaultPlan, and a control API for tests under /_sandbox/:
//
//   GET  /_sandbox/health    {"status":"ok"}
//   GET  /_sandbox/requests  what was posted, oldest first (see RequestLog)
//   POST /_sandbox/reset     forget requests and received bills; faults back to the start-up ones
//   POST /_sandbox/fault     change fault settings (JSON object, keys as FaultSettings::ToJson)
//   POST /_sandbox/notify[/ANY]  a receiver of the agent's notifications (--notify): kept
//   GET  /_sandbox/notifications  what was received there, oldest first: path, content_type,
//                            body, time_ms
//
// The control API has no authentication: it is for tests only, and the server listens only on
// the address it is given (127.0.0.1 by default). Every other path answers 404.
//
// A connection is kept for further requests (HTTP/1.1 keep-alive) until it has been idle for
// keep_alive_ms, has carried keep_alive_max requests (the last answer says "Connection: close"),
// the client closes it, or a fault resets it; with keep_alive off each connection carries one
// request. Each request's headers are recorded exactly as they arrived, in order, with the
// number of the connection that carried it. Thread-safe: the server's worker threads share the
// judge, the fault plan and the log under one mutex; an idle kept connection holds a worker.
#include <memory>
#include <string>
#include <vector>

#include "bill_judge.h"
#include "fault_plan.h"

namespace dravo::sandbox {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;           // 0: any free port (see Port())
  std::string cert_file;  // both set: HTTPS; both empty: HTTP
  std::string key_file;
  std::vector<Account> accounts;
  FaultSettings faults;
  std::size_t max_logged_requests = 10000;  // the oldest are dropped beyond this
  bool keep_alive = true;
  int keep_alive_ms = 30000;  // idle time after which a kept connection is closed
  int keep_alive_max = 100;   // requests per connection
  // Answer an invalid model (104) as HTTP 400 with {"message":"104"}, as the interface does
  // for some invalid requests, instead of HTTP 200 with the bare code.
  bool invalid_as_json = false;
};

class SandboxServer {
 public:
  // Binds the listening socket. Throws dravo::Error when the certificate or key cannot be
  // loaded or the address cannot be bound.
  explicit SandboxServer(ServerOptions options);
  ~SandboxServer();
  SandboxServer(const SandboxServer&) = delete;
  SandboxServer& operator=(const SandboxServer&) = delete;

  int Port() const;
  // Serves until Stop(); returns false when serving failed.
  bool Run();
  // From any thread: stops serving and cuts short any latency or hang in progress.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::sandbox
