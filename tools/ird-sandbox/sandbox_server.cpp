// The sandbox's HTTP(S) server. The map of this file:
//   helpers .......................... header names, times, addresses of a connection
//   ConnectionStream ................. one accepted socket (plain or TLS) as cpp-httplib's stream,
//                                       with what was received kept for the request record
//   MakeSslContext, KeepAlive ........ the TLS context; how long a connection is kept
//   CapturingServer .................. cpp-httplib's server that records every request as sent
//   SandboxServer::Impl ............. routes, Dispatch (the fault injection and the IRD's
//                                       answers through the bill judge), waits that end at Stop
//   SandboxServer ................... start, the address, Stop
#include "sandbox_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "base/error.h"

namespace dravo::sandbox {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kIoTimeoutMs = 5000;

const char kErrorPage[] =
    "<!DOCTYPE html>\r\n<html><head><title>Runtime Error</title></head>\r\n"
    "<body><h1>Server Error in '/' Application.</h1>\r\n"
    "<h2>500 - Internal server error.</h2></body></html>\r\n";
const char kGarbagePage[] =
    "<html><head><title>Service Unavailable</title></head>"
    "<body><h2>The service is temporarily unavailable.</h2></body></html>";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::int64_t EpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One connection: its number (1 for the first the server accepted), what its current request
// received, and whether that request's answer is to be dropped for a reset.
struct Connection {
  int number = 0;
  std::string received;  // request line and headers, then the body, as they arrived
  bool reset = false;
};

// The request's header lines, in the order and spelling they arrived.
json HeaderPairs(const std::string& received) {
  json pairs = json::array();
  auto end = received.find("\r\n\r\n");
  if (end == std::string::npos) return pairs;
  auto pos = received.find("\r\n");  // skip the request line
  while (pos != std::string::npos && pos < end) {
    auto start = pos + 2;
    pos = received.find("\r\n", start);
    std::string line = received.substr(start, pos - start);
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto value = line.find_first_not_of(" \t", colon + 1);
    pairs.push_back({line.substr(0, colon), value == std::string::npos ? "" : line.substr(value)});
  }
  return pairs;
}

std::string SocketAddress(int fd, bool peer, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  char text[INET6_ADDRSTRLEN] = "";
  port = -1;
  if (rc != 0) return "";
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    port = ntohs(in6->sin6_port);
  }
  return text;
}

// Whether a request's head says how long its body is.
bool HasBodyLength(const std::string& head) {
  std::string lower = Lower(head);
  return lower.find("\r\ncontent-length:") != std::string::npos ||
         lower.find("\r\ntransfer-encoding:") != std::string::npos;
}

// A stream over one accepted socket, plain or TLS, that keeps a copy of everything that
// arrives and can be told to swallow the answer (for a reset).
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, SSL* ssl, Connection& connection)
      : fd_(fd), ssl_(ssl), connection_(connection) {}

  // Starts the record of the next request on this connection with whatever of it has already
  // arrived (a client may send it before the previous answer is read).
  void BeginRequest() {
    pending_.erase(0, offset_);
    offset_ = 0;
    connection_.received = pending_;
  }

  // Waits up to `idle_ms` for the next request to begin, giving up early when `stopping` turns
  // true; false when it did not begin (time-out, the client closed, or the server stops).
  template <typename Stopping>
  bool AwaitRequest(int idle_ms, Stopping stopping) {
    if (offset_ < pending_.size()) return true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(idle_ms);
    while (!stopping()) {
      if (ssl_ && SSL_pending(ssl_) > 0) return Fill();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), kStopCheckMs)));
      if (ready < 0 || (ready > 0 && (p.revents & POLLNVAL))) return false;
      if (ready > 0) return Fill();
    }
    return false;
  }

  // Reads the request line and headers ahead. HTTP/1.1 gives a request with neither
  // Content-Length nor Transfer-Encoding no body, but httplib 0.11 would wait for the
  // connection to close (then answer 400), so such a request reaches it with
  // "Content-Length: 0" added. What is recorded stays what arrived.
  void ReadHead() {
    while (pending_.find("\r\n\r\n") == std::string::npos && pending_.size() < kMaxHead && Fill()) {
    }
    auto end = pending_.find("\r\n\r\n");
    if (end != std::string::npos && !HasBodyLength(pending_.substr(0, end + 2))) {
      pending_.insert(end + 2, "Content-Length: 0\r\n");
    }
  }

  bool is_readable() const override { return offset_ < pending_.size() || Ready(); }
  bool is_writable() const override { return !connection_.reset && Wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ == pending_.size() && !Fill()) return -1;
    size_t n = std::min(size, pending_.size() - offset_);
    std::copy_n(pending_.data() + offset_, n, ptr);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (connection_.reset || !Wait(POLLOUT)) return -1;
    if (ssl_) {
      int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      return n > 0 ? n : -1;
    }
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = SocketAddress(fd_, true, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = SocketAddress(fd_, false, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  static constexpr size_t kMaxHead = 64 * 1024;
  static constexpr long kStopCheckMs = 100;

  bool Wait(short events) const {
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, kIoTimeoutMs) > 0 && !(p.revents & POLLNVAL);
  }
  bool Ready() const { return (ssl_ && SSL_pending(ssl_) > 0) || Wait(POLLIN); }

  // Appends what the socket has next to the pending bytes (and to the record).
  bool Fill() {
    if (!Ready()) return false;
    char chunk[4096];
    ssize_t n = ssl_ ? SSL_read(ssl_, chunk, sizeof(chunk)) : ::recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    pending_.erase(0, offset_);
    offset_ = 0;
    pending_.append(chunk, static_cast<size_t>(n));
    connection_.received.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  SSL* ssl_;
  Connection& connection_;
  std::string pending_;  // read from the socket, not yet handed to the parser
  size_t offset_ = 0;
};

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

SslCtxPtr MakeSslContext(const std::string& cert_file, const std::string& key_file) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) throw Error("Could not create a TLS context");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert_file.c_str()) != 1) {
    throw Error("Could not load the certificate from " + cert_file + "; give a PEM file");
  }
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    throw Error("Could not load the private key from " + key_file +
                " or it does not match the certificate; give an unencrypted PEM key");
  }
  return ctx;
}

// How long a connection is kept for further requests.
struct KeepAlive {
  bool on = true;
  int idle_ms = 0;
  int max_requests = 1;
};

// httplib's server with its socket handling replaced: TLS when a context is given, requests
// served one after another on a connection while it is kept, and the received bytes of the
// request being served kept for the handlers to read.
class CapturingServer : public httplib::Server {
 public:
  CapturingServer(SslCtxPtr ctx, KeepAlive keep_alive)
      : ctx_(std::move(ctx)), keep_alive_(keep_alive) {
    set_keep_alive_max_count(static_cast<size_t>(std::max(1, keep_alive_.max_requests)));
    set_keep_alive_timeout(std::max(1, (keep_alive_.idle_ms + 999) / 1000));
  }

  // The connection being served on the calling thread (handlers run on the thread that reads
  // their request).
  Connection& Current() {
    std::lock_guard lock(mutex_);
    return *by_thread_.at(std::this_thread::get_id());
  }

 private:
  bool process_and_close_socket(socket_t fd) override {
    timeval timeout{kIoTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    int on = 1;  // an answer goes out in several writes; none may wait for the client's ACK
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    SSL* ssl = nullptr;
    if (ctx_) {
      ssl = SSL_new(ctx_.get());
      if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        ::close(fd);
        return false;
      }
    }
    Connection connection;
    connection.number = ++accepted_;
    Register(&connection);
    ConnectionStream stream(fd, ssl, connection);
    const int max_requests = keep_alive_.on ? std::max(1, keep_alive_.max_requests) : 1;
    auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
    bool ok = true;
    for (int served = 0; served < max_requests; ++served) {
      stream.BeginRequest();
      if (served > 0 && !stream.AwaitRequest(keep_alive_.idle_ms, stopping)) break;
      stream.ReadHead();
      bool last = served + 1 == max_requests || stopping();
      bool closed = false;
      ok = process_request(stream, last, closed, nullptr);
      if (!ok || closed || connection.reset) break;
    }
    Register(nullptr);
    if (connection.reset) {
      linger hard{1, 0};  // close with a TCP reset, no TLS close_notify
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    } else if (ssl) {
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
    ::close(fd);
    return ok;
  }

  void Register(Connection* connection) {
    std::lock_guard lock(mutex_);
    if (connection) {
      by_thread_[std::this_thread::get_id()] = connection;
    } else {
      by_thread_.erase(std::this_thread::get_id());
    }
  }

  SslCtxPtr ctx_;
  KeepAlive keep_alive_;
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::map<std::thread::id, Connection*> by_thread_;
};

}  // namespace

struct SandboxServer::Impl {
  explicit Impl(ServerOptions opts)
      : options(std::move(opts)),
        server(options.cert_file.empty() ? SslCtxPtr()
                                         : MakeSslContext(options.cert_file, options.key_file),
               {options.keep_alive, options.keep_alive_ms, options.keep_alive_max}),
        judge(options.accounts),
        faults(options.faults) {}

  void Route();
  void Dispatch(const httplib::Request& req, httplib::Response& res);
  // Answers a bill or return; returns the outcome for the log line.
  std::string Post(DocumentKind kind, const httplib::Request& req, httplib::Response& res);
  // Adds a request to the log, with what it was answered (null where nothing was); the
  // headers come from the connection being served on this thread.
  void Record(const httplib::Request& req, json status, json code, json fault);
  void Control(const std::string& path, const httplib::Request& req, httplib::Response& res);
  // Waits `ms` milliseconds or until Stop(); false when stopped.
  bool Sleep(int ms);

  ServerOptions options;
  CapturingServer server;
  int port = 0;

  std::mutex mutex;  // guards everything below
  std::condition_variable stop_signal;
  bool stopping = false;
  BillJudge judge;
  FaultPlan faults;
  std::deque<json> log;
  std::deque<json> notifications;
};

void SandboxServer::Impl::Route() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Dispatch(req, res);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);
  server.Options(".*", handler);
}

void SandboxServer::Impl::Dispatch(const httplib::Request& req, httplib::Response& res) {
  auto started = Clock::now();
  std::string path = Lower(req.path);
  if (path.size() > 1 && path.back() == '/') path.pop_back();

  std::string outcome;
  if (path.rfind("/_sandbox/", 0) == 0) {
    Control(path, req, res);
    outcome = std::to_string(res.status);
  } else if (req.method == "POST" && (path == "/api/bill" || path == "/api/billreturn")) {
    outcome = Post(path == "/api/bill" ? DocumentKind::kBill : DocumentKind::kReturn, req, res);
  } else {
    res.status = 404;
    res.set_content("Not found", "text/plain");
    Record(req, res.status, nullptr, nullptr);
    outcome = "404";
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  spdlog::info("{} {} {} {} ms", req.method, req.path, outcome, ms);
}

void SandboxServer::Impl::Record(const httplib::Request& req, json status, json code, json fault) {
  const Connection& connection = server.Current();
  json entry = {{"method", req.method},
                {"path", req.path},
                {"connection", connection.number},
                {"headers", HeaderPairs(connection.received)},
                {"body", req.body},
                {"time_ms", EpochMs()},
                {"status", std::move(status)},
                {"code", std::move(code)},
                {"fault", std::move(fault)}};
  std::lock_guard lock(mutex);
  log.push_back(std::move(entry));
  while (log.size() > options.max_logged_requests) log.pop_front();
}

// The outcome is decided and recorded first, so a test sees a request while it still hangs.
std::string SandboxServer::Impl::Post(DocumentKind kind, const httplib::Request& req,
                                      httplib::Response& res) {
  FaultDecision decision;
  std::string answer;
  {
    std::lock_guard lock(mutex);
    decision = faults.Next();
    if (decision.judge) answer = std::to_string(judge.Judge(kind, req.body));
    if (decision.forced_code) answer = *decision.forced_code;
  }
  std::string fault(FaultName(decision.fault));
  const bool invalid_as_json =
      options.invalid_as_json && !decision.forced_code && answer == std::to_string(code::kInvalid);
  bool answers = decision.fault != Fault::kHang && decision.fault != Fault::kReset;
  json status = answers ? json(decision.fault == Fault::kHttp500   ? 500
                               : decision.fault == Fault::kHttp502 ? 502
                               : invalid_as_json                   ? 400
                                                                   : 200)
                        : json(nullptr);
  if (decision.fault == Fault::kNone) {
    Record(req, status, AnswerJson(answer), nullptr);
  } else {
    Record(req, status, nullptr, fault);
  }

  Connection& connection = server.Current();
  if (!Sleep(decision.latency_ms)) decision.fault = Fault::kReset;
  switch (decision.fault) {
    case Fault::kNone:
      if (invalid_as_json) {
        res.status = 400;
        res.set_content(json{{"message", answer}}.dump(), "application/json");
      } else {
        res.status = 200;
        res.set_content(answer, "text/plain");
      }
      return "code " + AnswerJson(answer).dump();
    case Fault::kHttp500:
      res.status = 500;
      res.set_content(kErrorPage, "text/html");
      break;
    case Fault::kHttp502:
      res.status = 502;
      res.set_content("502 Bad Gateway", "text/plain");
      break;
    case Fault::kGarbage:
      res.status = 200;
      res.set_content(kGarbagePage, "text/html");
      break;
    case Fault::kHang:
      Sleep(decision.hang_ms);
      connection.reset = true;
      break;
    case Fault::kReset:
      connection.reset = true;
      break;
  }
  return fault;
}

void SandboxServer::Impl::Control(const std::string& path, const httplib::Request& req,
                                  httplib::Response& res) {
  auto reply = [&res](int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  };
  if (req.method == "GET" && path == "/_sandbox/health") {
    reply(200, {{"status", "ok"}});
  } else if (req.method == "GET" && path == "/_sandbox/requests") {
    std::lock_guard lock(mutex);
    reply(200, json(log));
  } else if (req.method == "POST" && path == "/_sandbox/reset") {
    std::lock_guard lock(mutex);
    log.clear();
    notifications.clear();
    judge.Forget();
    faults.Set(options.faults);
    reply(200, {{"status", "ok"}});
  } else if (req.method == "POST" &&
             (path == "/_sandbox/notify" || path.rfind("/_sandbox/notify/", 0) == 0)) {
    // A receiver of the agent's notifications: each message is kept as it came.
    std::lock_guard lock(mutex);
    notifications.push_back({{"path", req.path},
                             {"content_type", req.get_header_value("Content-Type")},
                             {"body", req.body},
                             {"time_ms", EpochMs()}});
    while (notifications.size() > options.max_logged_requests) notifications.pop_front();
    reply(200, {{"ok", true}});
  } else if (req.method == "GET" && path == "/_sandbox/notifications") {
    std::lock_guard lock(mutex);
    reply(200, json(notifications));
  } else if (req.method == "POST" && path == "/_sandbox/fault") {
    json change = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    std::lock_guard lock(mutex);
    try {
      FaultSettings settings = faults.Settings();
      ApplyFaultChange(settings, change);
      faults.Set(settings);
      reply(200, settings.ToJson());
    } catch (const Error& e) {
      reply(400, {{"error", e.what()}});
    }
  } else {
    reply(404, {{"error", "unknown control path or method"}});
  }
}

bool SandboxServer::Impl::Sleep(int ms) {
  std::unique_lock lock(mutex);
  return !stop_signal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

SandboxServer::SandboxServer(ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& impl = *impl_;
  impl.Route();
  impl.server.set_payload_max_length(1 << 20);
  // Hangs hold a worker each; keep enough for a soak with a high hang rate.
  impl.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  if (impl.options.port == 0) {
    impl.port = impl.server.bind_to_any_port(impl.options.host);
  } else if (impl.server.bind_to_port(impl.options.host, impl.options.port)) {
    impl.port = impl.options.port;
  }
  if (impl.port <= 0) {
    throw Error("Could not listen on " + impl.options.host + ":" +
                std::to_string(impl.options.port) +
                "; check that the address is local and the port is free");
  }
}

SandboxServer::~SandboxServer() = default;

int SandboxServer::Port() const { return impl_->port; }

bool SandboxServer::Run() { return impl_->server.listen_after_bind(); }

void SandboxServer::Stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stop_signal.notify_all();
  impl_->server.stop();
}

}  // namespace dravo::sandbox
