// The one-agent lock on real databases: held by the server for the connection's life
// (PostgreSQL's advisory lock) or by a lock file beside the database (SQLite), per account.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "db/agent_lock.h"
#include "support/services/test_databases.h"

namespace dravo::testing {
namespace {

using ::testing::HasSubstr;

class AgentLockTest : public AccountingDatabaseTest {};

TEST_P(AgentLockTest, OneHolderPerDatabaseAndAccountUntilItsConnectionEnds) {
  auto first = database().Connect();
  auto second = database().Connect();
  auto doctor = database().Connect();
  db::AgentLock mine, theirs, other_account;
  EXPECT_FALSE(db::ProbeAgentLock(*doctor, "seller").held);

  EXPECT_EQ(mine.Take(*first, "seller", "dravo 1 on host-a pid 41"), std::nullopt);
  EXPECT_TRUE(mine.held());
  EXPECT_EQ(mine.Take(*first, "seller", "dravo 1 on host-a pid 41"), std::nullopt) << "again";
  const auto refused = theirs.Take(*second, "seller", "dravo 1 on host-b pid 42");
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->held);
  EXPECT_THAT(refused->who, HasSubstr("host-a pid 41"));
  EXPECT_FALSE(theirs.held());
  EXPECT_EQ(other_account.Take(*second, "another-seller", "dravo 1 on host-b pid 42"),
            std::nullopt);

  // The read-only look, as dravo doctor makes it, changes nothing.
  const db::AgentLockHolder seen = db::ProbeAgentLock(*doctor, "seller");
  EXPECT_TRUE(seen.held);
  EXPECT_THAT(seen.who, HasSubstr("host-a pid 41"));
  EXPECT_TRUE(theirs.Take(*second, "seller", "dravo 1 on host-b pid 42").has_value());

  // The holder's connection ends (the agent stops or loses it): the other one takes over.
  // PostgreSQL frees the session's lock when its backend has ended, a moment after the client
  // disconnected; the agent tries again once a second, the test every 20 ms for up to 5 s.
  mine.Forget();
  first.reset();
  std::optional<db::AgentLockHolder> still =
      theirs.Take(*second, "seller", "dravo 1 on host-b pid 42");
  for (int i = 0; still && i < 250; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    still = theirs.Take(*second, "seller", "dravo 1 on host-b pid 42");
  }
  EXPECT_EQ(still, std::nullopt);
  EXPECT_THAT(db::ProbeAgentLock(*doctor, "seller").who, HasSubstr("host-b pid 42"));
}

DRAVO_INSTANTIATE_FOR_DATABASES(AgentLockTest);

}  // namespace
}  // namespace dravo::testing
