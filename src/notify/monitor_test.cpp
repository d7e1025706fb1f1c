#include "notify/monitor.h"

#include <gtest/gtest.h>

#include <vector>

#include "notify/daily_schedule.h"

namespace dravo::notify {
namespace {

using namespace std::chrono_literals;
using Time = Monitor::Time;

struct RecordingSink : NoticeSink {
  std::vector<Notice> sent;
  void Send(const Notice& notice) override { sent.push_back(notice); }
};

class MonitorTest : public ::testing::Test {
 protected:
  RecordingSink sink;
  Monitor monitor{Thresholds{}, sink};
  Time t0{std::chrono::hours(5)};
};

// A condition is told once after its threshold, and its end once, with how long it lasted.
TEST_F(MonitorTest, AConditionPastItsThresholdIsToldOnceThenItsEnd) {
  for (auto t = 0s; t <= 400s; t += 10s)
    monitor.Condition(Event::kIrdUnreachable, true, t0 + t, "10:00");
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].event, Event::kIrdUnreachable);
  EXPECT_EQ(sink.sent[0].since, "10:00");
  EXPECT_EQ(*sink.sent[0].lasted_seconds, 300);
  monitor.Condition(Event::kIrdUnreachable, false, t0 + 420s, "10:07");
  monitor.Condition(Event::kIrdUnreachable, false, t0 + 430s, "10:07");
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[1].event, Event::kRecovered);
  EXPECT_EQ(sink.sent[1].ended, Event::kIrdUnreachable);
  EXPECT_EQ(*sink.sent[1].lasted_seconds, 420);
}

TEST_F(MonitorTest, AConditionShorterThanItsThresholdTellsNothing) {
  monitor.Condition(Event::kDatabaseUnreachable, true, t0, "10:00");
  monitor.Condition(Event::kDatabaseUnreachable, true, t0 + 299s, "10:04");
  monitor.Condition(Event::kDatabaseUnreachable, false, t0 + 300s, "10:05");
  EXPECT_TRUE(sink.sent.empty());
}

// A condition that comes and goes is told at most once per 15 min; its ends always.
TEST_F(MonitorTest, AFlappingConditionIsToldAtMostOncePerRepeatTime) {
  Time t = t0;
  for (int round = 0; round < 4; ++round) {  // on 6 min, off 1 min: 7 min a round
    monitor.Condition(Event::kIrdUnreachable, true, t, "x");
    monitor.Condition(Event::kIrdUnreachable, true, t + 6min, "x");
    monitor.Condition(Event::kIrdUnreachable, false, t + 6min + 1s, "x");
    t += 7min;
  }
  int told = 0, recovered = 0;
  for (const Notice& n : sink.sent) (n.event == Event::kRecovered ? recovered : told)++;
  EXPECT_EQ(told, 2);  // at 6 min and at 27 min (21 min is within 15 min of 6)
  EXPECT_EQ(recovered, told);
}

// Refused documents: the first at once, the rest counted and told when the time has passed.
TEST_F(MonitorTest, OneOffEventsAreHeldAndCountedWithinTheRepeatTime) {
  monitor.Occurred(Event::kRejected, t0, "10:00", "SP 1: 104", "fix");
  monitor.Occurred(Event::kRejected, t0 + 1min, "10:01", "SP 2: 104", "fix");
  monitor.Occurred(Event::kRejected, t0 + 2min, "10:02", "SP 3: 105", "fix");
  monitor.Occurred(Event::kInDoubt, t0 + 2min, "10:02", "SR 9", "look");
  monitor.Flush(t0 + 14min);
  ASSERT_EQ(sink.sent.size(), 2u);
  monitor.Flush(t0 + 15min);
  ASSERT_EQ(sink.sent.size(), 3u);
  EXPECT_EQ(sink.sent[2].event, Event::kRejected);
  EXPECT_EQ(sink.sent[2].since, "10:01");
  EXPECT_EQ(sink.sent[2].summary, "2 documents; the first: SP 2: 104");
  monitor.Flush(t0 + 60min);
  EXPECT_EQ(sink.sent.size(), 3u);
}

TEST_F(MonitorTest, EachKindHasItsOwnThreshold) {
  Thresholds thresholds;
  thresholds.other_agent = 10s;
  thresholds.write_back_waiting = 20s;
  Monitor short_monitor(thresholds, sink);
  for (auto t = 0s; t <= 15s; t += 5s) {
    short_monitor.Condition(Event::kOtherAgent, true, t0 + t, "x");
    short_monitor.Condition(Event::kWriteBackWaiting, true, t0 + t, "x");
  }
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].event, Event::kOtherAgent);
}

}  // namespace
}  // namespace dravo::notify

namespace dravo::notify {
namespace {

TEST(DailyScheduleTest, OncePerDayAtOrAfterItsTime) {
  DailySchedule schedule(19 * 60 + 30, {2026, 12, 13, 9, 0, 0});
  struct Step {
    platform::LocalTime now;
    bool due;
  } steps[] = {
      {{2026, 12, 13, 19, 29, 59}, false}, {{2026, 12, 13, 19, 30, 0}, true},
      {{2026, 12, 13, 19, 30, 1}, false},  {{2026, 12, 13, 23, 59, 0}, false},
      {{2026, 12, 14, 0, 1, 0}, false},    {{2026, 12, 14, 21, 0, 0}, true},
  };
  for (const Step& step : steps)
    EXPECT_EQ(schedule.Due(step.now), step.due) << step.now.day << " " << step.now.hour;
  // Started after the time: the first summary is the next day's.
  DailySchedule late(8 * 60, {2026, 12, 13, 9, 0, 0});
  EXPECT_FALSE(late.Due({2026, 12, 13, 9, 0, 1}));
  EXPECT_TRUE(late.Due({2026, 12, 14, 8, 0, 0}));
}

}  // namespace
}  // namespace dravo::notify
