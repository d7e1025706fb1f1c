/*
 * Queues each notice once per configured URL and posts it from one background thread, retrying
 * failures with a growing pause. Send builds the requests under the mutex and wakes the thread.
 * Run takes a due delivery, posts it with the lock released, then logs success, logs a final
 * refusal, or hands it to Failed for another try. The queue has a fixed cap and drops its oldest
 * entry when full. The destructor stops and joins the thread, and deliveries still waiting are
 * only counted in a warning.
 */
#include "notify/delivery.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "notify/notify_address.h"

namespace dravo::notify {

platform::HttpOptions NotifyHttpOptions() {
  platform::HttpOptions options;
  options.connect_timeout_ms = 5000;
  options.total_timeout_ms = 15000;
  options.reuse_connection = false;
  options.max_response_bytes = 64 * 1024;
  return options;
}

std::optional<Delivery> DeliveryQueue::Add(Delivery delivery) {
  std::optional<Delivery> dropped;
  // At the cap the oldest waiting delivery is removed and returned for the caller to log; the new
  // one is always kept.
  if (waiting_.size() >= kMaxQueued) {
    dropped = std::move(waiting_.front());
    waiting_.pop_front();
  }
  waiting_.push_back(std::move(delivery));
  return dropped;
}

std::optional<Delivery> DeliveryQueue::TakeDue(Time now) {
  // The first due entry in queue order is taken, not the one with the earliest next_try.
  const auto due = std::find_if(waiting_.begin(), waiting_.end(),
                                [now](const Delivery& d) { return d.next_try <= now; });
  if (due == waiting_.end()) return std::nullopt;
  Delivery delivery = std::move(*due);
  waiting_.erase(due);
  return delivery;
}

// Nullopt only for an empty queue, which makes Run wait with no deadline.
std::optional<DeliveryQueue::Time> DeliveryQueue::NextDue() const {
  std::optional<Time> next;
  for (const Delivery& d : waiting_) {
    if (!next || d.next_try < *next) next = d.next_try;
  }
  return next;
}

// Doubles from 15 s once per try after the first: 1 try gives 15 s, 3 give 60 s, 6 give 480 s, and
// 7 would give 960 s, clamped to 600 s.
std::chrono::seconds DeliveryQueue::Pause(int tries) {
  std::chrono::seconds pause{15};
  for (int i = 1; i < tries && pause < std::chrono::minutes(10); ++i) pause *= 2;
  return std::min<std::chrono::seconds>(pause, std::chrono::minutes(10));
}

std::optional<Delivery> DeliveryQueue::Failed(Delivery delivery, Time now) {
  // Age is measured from queued (the time of Send) to the next try; once that reaches kGiveUpAfter
  // the delivery is returned instead of requeued, so the caller reports it dropped.
  delivery.next_try = now + Pause(delivery.tries);
  if (delivery.next_try - delivery.queued >= kGiveUpAfter) return delivery;
  waiting_.push_back(std::move(delivery));
  return std::nullopt;
}

// 408, 429 and 5xx count as temporary; every other status below 500 is final. Run handles 2xx
// before calling this.
bool IsFinal(long status) { return status != 408 && status != 429 && status < 500; }

TryResult TryDelivery(platform::HttpTransport& transport, const platform::HttpRequest& request) {
  TryResult result;
  try {
    // Any exception from Post becomes error text with no status, which Run treats as temporary.
    platform::HttpResponse response = transport.Post(request);
    result.status = response.status;
    constexpr std::size_t kShown = 200;
    result.body = Scrubbed(response.body.substr(0, kShown), request.url);
  } catch (const std::exception& e) {
    result.error = Scrubbed(e.what(), request.url);
  }
  return result;
}

platform::HttpRequest NoticeRequest(const std::string& url, const Notice& notice,
                                    const Identity& identity, Format format) {
  auto [body, type] = NoticeBody(notice, identity, format);
  return {url, {{"Content-Type", type}, {"User-Agent", "dravo/" DRAVO_VERSION}}, std::move(body)};
}

Deliverer::Deliverer(std::vector<std::string> urls, Format format, Identity identity,
                     std::unique_ptr<platform::HttpTransport> transport)
    : urls_(std::move(urls)),
      format_(format),
      transport_(std::move(transport)),
      identity_(std::move(identity)),
      thread_([this] { Run(); }) {}

Deliverer::~Deliverer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // After join no other thread touches queue_, so no lock is needed.
  if (queue_.size() > 0)
    spdlog::warn("{} notification(s) not delivered before the agent stopped", queue_.size());
}

void Deliverer::SetIdentity(Identity identity) {
  std::lock_guard lock(mutex_);
  identity_ = std::move(identity);
}

void Deliverer::Send(const Notice& notice) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < urls_.size(); ++i) {
      // Both time fields start at now, so the delivery is due at once; the identity is read here,
      // so SetIdentity affects only later notices.
      Delivery delivery{i, EventName(notice.event),
                        NoticeRequest(urls_[i], notice, identity_, format_), now, now};
      if (auto dropped = queue_.Add(std::move(delivery)))
        spdlog::warn("notification {} to {} dropped: too many waiting", dropped->event,
                     ShownAddress(urls_[dropped->address]));
    }
  }
  wake_.notify_all();
}

void Deliverer::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    std::optional<Delivery> delivery = queue_.TakeDue(now);
    if (!delivery) {
      const std::optional<Delivery::Time> next = queue_.NextDue();
      if (next) {
        // Send's notify, the deadline or a spurious wakeup all lead to the continue, which
        // rechecks stopping_ and the queue.
        wake_.wait_until(lock, *next);
      } else {
        wake_.wait(lock);
      }
      continue;
    }
    // The lock is released for the post so Send and SetIdentity do not block on the network.
    lock.unlock();
    ++delivery->tries;
    const std::string shown = ShownAddress(urls_[delivery->address]);
    const TryResult result = TryDelivery(*transport_, delivery->request);
    lock.lock();
    if (result.status && *result.status >= 200 && *result.status < 300) {
      spdlog::info("notification {} delivered to {}", delivery->event, shown);
      continue;
    }
    const std::string why = result.status ? "HTTP " + std::to_string(*result.status) : result.error;
    if (result.status && IsFinal(*result.status)) {
      spdlog::error("notification {} to {} refused ({}); check the address (dravo notify-test)",
                    delivery->event, shown, why);
      continue;
    }
    // The event name is copied because the delivery is moved into Failed.
    const std::string event = delivery->event;
    // The clock is read again after the post, so the pause counts from the end of this try.
    if (auto dropped = queue_.Failed(std::move(*delivery), std::chrono::steady_clock::now())) {
      spdlog::error("notification {} to {} dropped after {} tries in an hour: {}", event, shown,
                    dropped->tries, why);
    } else {
      spdlog::warn("notification {} to {} failed ({}); trying again later", event, shown, why);
    }
  }
}

}  // namespace dravo::notify
