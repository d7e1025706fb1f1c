// The one-agent lock on real databases: held by the server for the connection's life
// (PostgreSQL's advisory lock) or by a lock file beside the database (SQLite), per account.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/error.h"
#include "db/agent_lock.h"
#include "db/sql_dialect.h"
#include "support/services/test_databases.h"

namespace dravo::testing {
namespace {

using ::testing::HasSubstr;

class AgentLockTest : public AccountingDatabaseTest {};

TEST_P(AgentLockTest, OneHolderPerDatabaseAndAccountUntilItsConnectionEnds) {
  auto first = database().Connect();
  auto second = database().Connect();
  auto doctor = database().Connect();
  std::optional<db::AgentLock> mine(std::in_place);
  db::AgentLock theirs, other_account;
  EXPECT_FALSE(db::ProbeAgentLock(*doctor, "seller").held);

  EXPECT_EQ(mine->Take(*first, "seller", "dravo 1 on host-a pid 41"), std::nullopt);
  EXPECT_TRUE(mine->held());
  EXPECT_EQ(mine->Take(*first, "seller", "dravo 1 on host-a pid 41"), std::nullopt) << "again";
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

  // The holder stops, its connection ends: the other one takes over.
  // PostgreSQL frees the session's lock when its backend has ended, a moment after the client
  // disconnected; the agent tries again once a second, the test every 20 ms for up to 5 s.
  mine.reset();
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

// Before each posting the holder asks, on its own session, whether it still holds the lock.
// SQLite's lock file stays locked across a reconnect, so no other agent slips in meanwhile.
TEST_P(AgentLockTest, TheHolderConfirmsItAndAReconnectKeepsItFromOthers) {
  auto first = database().Connect();
  auto second = database().Connect();
  db::AgentLock mine, theirs;
  ASSERT_EQ(mine.Take(*first, "seller", "dravo 1 on host-a pid 41"), std::nullopt);
  EXPECT_TRUE(mine.Confirm(*first, "seller"));
  EXPECT_FALSE(theirs.Confirm(*second, "seller")) << "never taken";

  if (database().dialect() == db::Dialect::PostgreSql) {
    // The session let go of it (as a pooled session reset would): not held any more.
    first->Query("SELECT pg_advisory_unlock_all() IS NULL AS done");
    EXPECT_FALSE(mine.Confirm(*first, "seller"));
    EXPECT_FALSE(mine.held());
    EXPECT_EQ(mine.Take(*first, "seller", "dravo 1 on host-a pid 41"), std::nullopt);
    EXPECT_TRUE(mine.Confirm(*first, "seller"));
    return;
  }
  mine.Forget();  // the connection is replaced
  first = database().Connect();
  EXPECT_TRUE(theirs.Take(*second, "seller", "dravo 1 on host-b pid 42").has_value())
      << "still held while the holder reconnects";
  EXPECT_EQ(mine.Take(*first, "seller", "dravo 1 on host-a pid 41"), std::nullopt);
  EXPECT_TRUE(mine.Confirm(*first, "seller"));

  // The lock file removed under the holder: another agent could lock a new one there.
  const std::string file =
      first->Query("SELECT file FROM pragma_database_list WHERE name='main'").Field(0).ToText();
  const auto lock_file = db::AgentLockFile(
      file, db::SqlDialect::For(db::Dialect::Sqlite).AgentLockKey("seller").ToText());
  ASSERT_TRUE(std::filesystem::remove(lock_file));
  EXPECT_FALSE(mine.Confirm(*first, "seller"));
  EXPECT_FALSE(mine.held());
}

// After a dropped link the server may keep the agent's old session, and its lock, for a long
// time. The agent's new session ends that one (same login, same agent name) and takes over;
// another agent's session is never ended.
TEST_P(AgentLockTest, AnAgentTakesOverFromItsOwnStaleSession) {
  if (database().dialect() != db::Dialect::PostgreSql) GTEST_SKIP() << "a server's session";
  auto stale = database().Connect();
  auto other = database().Connect();
  auto fresh = database().Connect();
  db::AgentLock old_run, other_agent, new_run;
  ASSERT_EQ(old_run.Take(*stale, "seller", "dravo 1 on host-a pid 41"), std::nullopt);
  ASSERT_EQ(other_agent.Take(*other, "another-seller", "dravo 1 on host-b pid 42"), std::nullopt);

  std::optional<db::AgentLockHolder> still =
      new_run.Take(*fresh, "seller", "dravo 1 on host-a pid 41");
  ASSERT_TRUE(still.has_value());
  EXPECT_THAT(still->who, HasSubstr("earlier session"));
  for (int i = 0; still && i < 250; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    still = new_run.Take(*fresh, "seller", "dravo 1 on host-a pid 41");
  }
  EXPECT_EQ(still, std::nullopt);
  EXPECT_THROW(stale->Query("SELECT 1"), Error);  // its server process was ended
  EXPECT_NO_THROW(other->Query("SELECT 1"));

  // A session of another agent for the same account is left alone.
  db::AgentLock third;
  auto third_connection = database().Connect();
  const auto refused = third.Take(*third_connection, "seller", "dravo 1 on host-c pid 43");
  ASSERT_TRUE(refused.has_value());
  EXPECT_THAT(refused->who, ::testing::Not(HasSubstr("earlier session")));
  EXPECT_NO_THROW(fresh->Query("SELECT 1"));
}

DRAVO_INSTANTIATE_FOR_DATABASES(AgentLockTest);

}  // namespace
}  // namespace dravo::testing
