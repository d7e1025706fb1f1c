#include "db/db_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace dravo::db {
namespace {

TEST(IsConnectionLost, OnlyABrokenLinkOrAPassedDeadlineCounts) {
  const struct {
    const char* sqlstate;
    bool lost;
  } cases[] = {
      {"08S01", true},   // communication link failure (SQL Server, psqlODBC)
      {"08003", true},   // connection not open
      {"08006", true},   // PostgreSQL: connection failure
      {"HYT00", true},   // statement time-out
      {"HYT01", true},   // connection time-out
      {"57P01", true},   // PostgreSQL: terminated by an administrator
      {"57P02", true},   // PostgreSQL: crash shutdown
      {"P0001", false},  // an accounting program's trigger raised
      {"HY000", false},  // SQLite: a RAISE(ABORT) trigger, a busy database
      {"55P03", false},  // PostgreSQL: lock not available (lock_timeout)
      {"40001", false},  // a deadlock victim
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsConnectionLost(DbError("a call failed", c.sqlstate, 0, "", "SELECT 1")), c.lost)
        << c.sqlstate;
  EXPECT_FALSE(IsConnectionLost(Error("the IRD interface did not answer")));
  EXPECT_FALSE(IsConnectionLost(std::runtime_error("08S01")));
}

}  // namespace
}  // namespace dravo::db
