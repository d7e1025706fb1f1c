#include "notify/delivery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/doubles/platform_doubles.h"

namespace dravo::notify {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

Delivery At(DeliveryQueue::Time t, std::size_t address = 0) {
  return {address, "test", {"https://x.example/SECRET", {}, "{}"}, t, t, 0};
}

TEST(DeliveryQueueTest, FailedTriesWaitLongerEachTimeAndAreDroppedAfterAnHour) {
  DeliveryQueue queue;
  const DeliveryQueue::Time t0{std::chrono::hours(3)};
  queue.Add(At(t0));
  DeliveryQueue::Time now = t0;
  std::vector<std::chrono::seconds> pauses;
  for (int i = 0; i < 100; ++i) {
    std::optional<Delivery> due = queue.TakeDue(now);
    ASSERT_TRUE(due.has_value());
    EXPECT_FALSE(queue.TakeDue(now).has_value());
    ++due->tries;
    if (auto dropped = queue.Failed(std::move(*due), now)) {
      EXPECT_LT(now - t0, 1h);
      EXPECT_GE(dropped->next_try - t0, 1h);
      break;
    }
    pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(*queue.NextDue() - now));
    now = *queue.NextDue();
  }
  EXPECT_EQ(queue.size(), 0u);
  ASSERT_GE(pauses.size(), 6u);
  EXPECT_EQ(pauses[0], 15s);
  EXPECT_EQ(pauses[1], 30s);
  EXPECT_EQ(pauses.back(), 10min);
}

TEST(DeliveryQueueTest, AFullQueueDropsTheOldest) {
  DeliveryQueue queue;
  const DeliveryQueue::Time t0{std::chrono::hours(3)};
  for (std::size_t i = 0; i < DeliveryQueue::kMaxQueued; ++i) EXPECT_FALSE(queue.Add(At(t0, i)));
  const std::optional<Delivery> dropped = queue.Add(At(t0, 999));
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->address, 0u);
}

TEST(DeliveryTest, AnAnswerEndsADeliveryUnlessItAsksForLater) {
  for (long status : {200L, 204L, 400L, 403L, 404L}) EXPECT_TRUE(IsFinal(status)) << status;
  for (long status : {408L, 429L, 500L, 503L}) EXPECT_FALSE(IsFinal(status)) << status;
}

TEST(DeliveryTest, ATryNeverShowsTheAddressBeyondItsHost) {
  testing::FakeTransport transport;
  transport.fail = true;
  const std::string url = "https://api.telegram.org/bot42:SECRET/sendMessage?chat_id=7";
  const TryResult result = TryDelivery(transport, {url, {}, "{}"});
  EXPECT_FALSE(result.status.has_value());
  EXPECT_THAT(result.error, Not(HasSubstr("SECRET")));
  EXPECT_THAT(result.error, HasSubstr("https://api.telegram.org"));
}

// Send only queues: the thread posts one notice to every address, in the chosen format.
TEST(DeliveryTest, TheHelperThreadPostsToEveryAddress) {
  testing::FakeTransport fake;
  struct Forward : platform::HttpTransport {
    testing::FakeTransport& to;
    explicit Forward(testing::FakeTransport& fake) : to(fake) {}
    platform::HttpResponse Post(const platform::HttpRequest& request) override {
      return to.Post(request);
    }
  };
  auto transport = std::make_unique<Forward>(fake);
  Notice notice;
  notice.event = Event::kStuck;
  notice.summary = "a bill waits";
  {
    Deliverer deliverer({"https://a.example/1", "http://127.0.0.1:1/2"}, Format::kText,
                        Identity{"DB", "srv", "acme", "host", "agent"}, std::move(transport));
    deliverer.Send(notice);
    for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(fake.requests.size(), 2u);
  EXPECT_EQ(fake.requests[0].url, "https://a.example/1");
  EXPECT_EQ(fake.requests[1].url, "http://127.0.0.1:1/2");
  EXPECT_THAT(fake.requests[0].body,
              HasSubstr("[Dravo] DB on host, IRD account acme: a bill waits"));
}

}  // namespace
}  // namespace dravo::notify
