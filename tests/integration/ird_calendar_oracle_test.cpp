// The Bikram Sambat month lengths that `dravo check` and the sandbox judge dates by, against the
// independent converter nepali-date-converter (npm), year by year.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ird/bs_calendar.h"
#include "support/services/child_process.h"
#include "support/doubles/test_env.h"

namespace dravo::ird {
namespace {

TEST(BsCalendarOracle, EveryMonthOfEveryKnownYearMatchesTheConverter) {
  const auto script = testing::SourceDir() / "tests" / "support" / "services" / "bs_month_days.mjs";
  const testing::CommandResult result = testing::RunCommand(
      {"node", script.string(), std::to_string(kFirstBsYear), std::to_string(kLastBsYear)});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  const nlohmann::json oracle = nlohmann::json::parse(result.output);
  for (int year = kFirstBsYear; year <= kLastBsYear; ++year) {
    for (int month = 1; month <= 12; ++month) {
      EXPECT_EQ(BsMonthDays(year, month), oracle[std::to_string(year)][month - 1].get<int>())
          << "BS " << year << " month " << month;
    }
  }
}

}  // namespace
}  // namespace dravo::ird
