#include "base/repeat_filter.h"

#include <gtest/gtest.h>

namespace dravo {
namespace {

using namespace std::chrono_literals;

TEST(RepeatFilter, LogsNewMessagesAtOnceAndRepeatsOncePerInterval) {
  struct Step {
    const char* message;  // nullptr: the condition cleared
    std::chrono::milliseconds at;
    std::optional<std::uint64_t> logged;
  } steps[] = {
      {"db down", 0ms, 1},        // new: logged
      {"db down", 100ms, {}},     // the same, ten times a second: silent
      {"db down", 59'900ms, {}},  // still within the minute
      {"db down", 60'000ms, 4},   // a minute after the last line: logged with the count
      {"db down", 60'100ms, {}}, {"IRD down", 60'200ms, 1},  // a different message is new
      {"db down", 60'300ms, 1},                              // and so is the old one after it
      {nullptr, 60'400ms, {}},                               // a tick worked
      {"db down", 60'500ms, 1},  // the same text after a success is new again
  };
  RepeatFilter filter(1min);
  const auto start = RepeatFilter::Clock::time_point{} + 1h;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.at.count()) + " ms");
    if (step.message == nullptr) {
      filter.Clear();
      continue;
    }
    EXPECT_EQ(filter.Admit(step.message, start + step.at), step.logged);
  }
}

}  // namespace
}  // namespace dravo
