#pragma once
// Delivery of notices to their addresses, off the agent's cycle: Send only queues, and one
// helper thread posts over its own HTTP transport. A failed delivery (no answer, or an HTTP
// status of 408, 429 or 5xx) is tried again after a growing pause (15 s, 30 s, ... at most
// 10 min); another answer than 2xx is final. A notice not delivered within an hour is dropped
// with a log line. Logs name an address only by its scheme and host.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "notify/monitor.h"
#include "notify/notice.h"
#include "platform/http_transport.h"

namespace dravo::notify {

// The transports' options for notification addresses: the system's CAs (never the IRD's CA
// file), short time-outs, a new connection each time.
platform::HttpOptions NotifyHttpOptions();

// One delivery: which address, what to post, and its history.
struct Delivery {
  using Time = std::chrono::steady_clock::time_point;
  std::size_t address = 0;  // index into the addresses
  std::string event;        // the notice's event name, for the log
  platform::HttpRequest request;
  Time queued;
  Time next_try;
  int tries = 0;
};

// The order and timing of deliveries, without threads or transport. At most kMaxQueued wait;
// beyond that the oldest is dropped.
class DeliveryQueue {
 public:
  using Time = Delivery::Time;
  static constexpr std::chrono::hours kGiveUpAfter{1};
  static constexpr std::size_t kMaxQueued = 100;

  // Returns the delivery dropped to make room, if any.
  std::optional<Delivery> Add(Delivery delivery);
  // The first delivery due at `now`, taken out of the queue.
  std::optional<Delivery> TakeDue(Time now);
  // When the next delivery is due; nullopt when none waits.
  std::optional<Time> NextDue() const;
  // A failed try that may be repeated: queued again after its pause, or, when the next try
  // would come an hour or more after it was queued, returned as dropped.
  std::optional<Delivery> Failed(Delivery delivery, Time now);
  std::size_t size() const { return waiting_.size(); }

  // The pause after the n-th failed try (n from 1).
  static std::chrono::seconds Pause(int tries);

 private:
  std::deque<Delivery> waiting_;
};

// Whether an HTTP answer with this status ends a delivery (delivered, or refused for good).
bool IsFinal(long status);

// What one try gave: a status, or the reason none came (with the address scrubbed).
struct TryResult {
  std::optional<long> status;
  std::string body;  // the start of the answer, for notify-test
  std::string error;
};
// One post, never throwing, with any text that could hold the address scrubbed.
TryResult TryDelivery(platform::HttpTransport& transport, const platform::HttpRequest& request);

// The request that carries `notice` to `url`.
platform::HttpRequest NoticeRequest(const std::string& url, const Notice& notice,
                                    const Identity& identity, Format format);

class Deliverer : public NoticeSink {
 public:
  // Starts the helper thread, which owns `transport`. `urls` must be addresses that
  // RefusedAddress accepts.
  Deliverer(std::vector<std::string> urls, Format format, Identity identity,
            std::unique_ptr<platform::HttpTransport> transport);
  // Stops the thread: a post in progress ends within the transport's time-out; what is still
  // queued is dropped with a log line.
  ~Deliverer() override;
  Deliverer(const Deliverer&) = delete;
  Deliverer& operator=(const Deliverer&) = delete;

  // Queues the notice for every address. Thread-safe; takes a mutex only.
  void Send(const Notice& notice) override;
  // The identity notices go out with (the database is known only once it is connected).
  void SetIdentity(Identity identity);

 private:
  void Run();

  const std::vector<std::string> urls_;
  const Format format_;
  std::unique_ptr<platform::HttpTransport> transport_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Identity identity_;
  DeliveryQueue queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace dravo::notify
