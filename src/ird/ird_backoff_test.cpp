#include "ird/ird_backoff.h"

#include <gtest/gtest.h>

namespace dravo::ird {
namespace {

using namespace std::chrono_literals;

TEST(IrdBackoff, DoublesFromOneSecondToAMinuteAndEndsAtTheFirstAnswer) {
  IrdBackoff backoff;
  const auto t0 = IrdBackoff::TimePoint{} + 1h;
  EXPECT_TRUE(backoff.MayPost(t0));
  struct Step {
    std::chrono::seconds at;    // when the posting got no answer
    std::chrono::seconds wait;  // how long the next one then waits
  } steps[] = {{0s, 1s},   {1s, 2s},   {3s, 4s},   {7s, 8s},
               {15s, 16s}, {31s, 32s}, {63s, 60s}, {123s, 60s}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    EXPECT_TRUE(backoff.MayPost(t0 + s.at));
    EXPECT_EQ(backoff.NoAnswer(t0 + s.at), s.wait);
    EXPECT_FALSE(backoff.MayPost(t0 + s.at + s.wait - 1ms));
    EXPECT_TRUE(backoff.waiting());
  }
  EXPECT_TRUE(backoff.Answered());
  EXPECT_FALSE(backoff.waiting());
  EXPECT_TRUE(backoff.MayPost(t0 + 123s));
  EXPECT_FALSE(backoff.Answered());
  EXPECT_EQ(backoff.NoAnswer(t0 + 200s), 1s);  // a new outage starts again at one second
}

}  // namespace
}  // namespace dravo::ird
