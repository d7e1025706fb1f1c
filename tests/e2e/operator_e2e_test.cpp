// The operator's view through the real dravo binary: dravo status, dravo retry and the agent's
// status file, against PostgreSQL through ODBC, a Settings.kbx written by dravo-settings and
// the IRD sandbox over HTTPS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/quillet_dao.h"
#include "support/services/agent_fixture.h"
#include "support/services/child_process.h"
#include "support/doubles/test_env.h"

namespace dravo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class OperatorE2eTest : public AgentFixture {
 protected:
  CommandResult Dravo(const std::string& subcommand, std::vector<std::string> more) {
    std::vector<std::string> args{BuiltBinary("dravo").string(), subcommand, "--settings",
                                  settings_.string()};
    args.insert(args.end(), more.begin(), more.end());
    return RunCommand(args);
  }
  int RunOnce() {
    ChildProcess dravo(AgentArgs({"--once"}), dir_ / "once.txt");
    std::optional<int> code = dravo.WaitFor(60s);
    EXPECT_TRUE(code.has_value()) << dravo.Output();
    return code.value_or(-1);
  }

  std::string Code(const std::string& table, const std::string& key, const std::string& number) {
    return database_->admin()
        .Query("SELECT Response_Code FROM " + table + " WHERE " + key + " = ? AND UserName = ?",
               {Value::Text(number), Value::Text(kStagedUser)})
        .Field(0)
        .ToText();
  }
  // What the sandbox received, from the `from`th request on: "bill <invoice>" / "return <ref>".
  std::vector<std::string> Postings(std::size_t from = 0) {
    std::vector<std::string> postings;
    const nlohmann::json requests = sandbox_->Requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      const auto body = nlohmann::json::parse(requests[i]["body"].get<std::string>());
      postings.push_back(requests[i]["path"] == "/api/bill"
                             ? "bill " + body["invoice_number"].get<std::string>()
                             : "return " + body["ref_invoice_number"].get<std::string>());
    }
    return postings;
  }
  // The tables whose lock trigger exists, asked on a connection of its own.
  std::vector<std::string> Locked() {
    db::QuilletDao observer;
    observer.ConDatabase = database_->Connect();
    std::vector<std::string> locked;
    for (const char* table : {"SP", "SR", "Master"})
      if (observer.TriggerExists(table)) locked.push_back(table);
    return locked;
  }
  // The accounting system stages more rows once the agent has locked the tables.
  void Unlock() {
    db::QuilletDao accounting;
    accounting.ConDatabase = database_->Connect();
    for (const char* table : {"SP", "SR", "Master"}) accounting.UnlockTable(table);
  }
};

TEST_F(OperatorE2eTest, StatusJsonCarriesTheStableKeysAndTheExitStatusSaysStuck) {
  StageBill("INV-1", 1);
  StageReturn("INV-404", "CN-1", 2);
  ASSERT_EQ(RunOnce(), 0);  // the bill is accepted, the return of an unknown bill gets 105

  CommandResult status = Dravo("status", {"--json"});
  ASSERT_EQ(status.exit_code, 0) << status.errors;
  const nlohmann::json json = nlohmann::json::parse(status.output);
  for (const char* table : {"bills", "returns"}) {
    for (const char* key :
         {"pending", "oldest_pending_seconds", "accepted", "accepted_today", "rejected",
          "last_accepted", "realtime_share_today", "ambiguous_rows"}) {
      EXPECT_TRUE(json[table].contains(key)) << table << "." << key;
    }
  }
  EXPECT_EQ(json["account"], kStagedUser);
  EXPECT_EQ(json["bills"]["accepted"], 1);
  EXPECT_EQ(json["returns"]["rejected"], (nlohmann::json{{"105", 1}}));
  EXPECT_THAT(status.output, ::testing::Not(HasSubstr(kStagedPassword)));

  CommandResult text = Dravo("status", {});
  EXPECT_EQ(text.exit_code, 0) << text.errors;
  EXPECT_THAT(text.output, HasSubstr("code 105: 1 row, return of a bill the IRD does not know"));

  // A bill made an hour ago that nobody posts.
  Unlock();
  StagedBill waiting;
  waiting.DateTimeClient = LocalTimeIn(-1h);
  database_->InsertBill(waiting);
  EXPECT_EQ(Dravo("status", {"--max-pending-age", "10m"}).exit_code, 1);
  EXPECT_EQ(Dravo("status", {"--max-pending-age", "2h"}).exit_code, 0);

  CommandResult missing = RunCommand({BuiltBinary("dravo").string(), "status", "--json",
                                      "--settings", (dir_ / "nowhere" / "Settings.kbx").string()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_TRUE(nlohmann::json::parse(missing.output).contains("error")) << missing.output;
}

// The return of a bill the IRD did not know yet is answered 105; once the bill is posted, a
// retry of 105 returns sends that return again, and nothing else.
TEST_F(OperatorE2eTest, RetryOfARejectedReturnRepostsItAndOnlyIt) {
  StageReturn("INV-9", "CN-9", 90);
  ASSERT_EQ(RunOnce(), 0);
  ASSERT_EQ(Code("SR", "Ref_Invoice_Number", "INV-9"), "105");
  Unlock();
  StageBill("INV-9", 9);
  StageReturn("INV-8", "CN-8", 80, "104");
  // Another account's rejected return (its own reference: the upload's re-read and write-back
  // go by the reference number alone).
  StageReturn("OS-1", "OCN-1", 99, "105", "another-user");
  ASSERT_EQ(RunOnce(), 0);
  ASSERT_EQ(Code("SP", "Invoice_Number", "INV-9"), "200");

  CommandResult retry = Dravo("retry", {"--code", "105", "--returns"});
  ASSERT_EQ(retry.exit_code, 0) << retry.errors;
  EXPECT_THAT(retry.output, HasSubstr("SR INV-9 (voucher 90): was 105"));
  EXPECT_THAT(Locked(), ElementsAre("SP", "SR", "Master"));

  const std::size_t before = sandbox_->Requests().size();
  ASSERT_EQ(RunOnce(), 0);
  EXPECT_THAT(Postings(before), ElementsAre("return INV-9"));
  EXPECT_EQ(Code("SR", "Ref_Invoice_Number", "INV-9"), "200");
  EXPECT_EQ(Code("SR", "Ref_Invoice_Number", "INV-8"), "104");
  EXPECT_EQ(database_->admin()
                .Query("SELECT Response_Code FROM SR WHERE UserName = 'another-user'")
                .Field(0)
                .ToText(),
            "105");
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// While the agent runs (and keeps the tables locked), a retry works, the agent posts the row
// again, and the tables stay locked. The status file shows the agent alive and what it posted.
TEST_F(OperatorE2eTest, RetryWhileTheAgentRunsAndTheStatusFileFollowsIt) {
  StageBill("INV-1", 1, "100");
  StageBill("INV-2", 2);
  const std::filesystem::path status_file = dir_ / "status.json";
  ChildProcess agent(AgentArgs({"--status-file", status_file.string()}), dir_ / "agent.txt");
  auto wait_until = [&](auto done) {
    for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(100ms);
    return done();
  };
  ASSERT_TRUE(wait_until([&] { return Code("SP", "Invoice_Number", "INV-2") == "200"; }))
      << agent.Output();
  ASSERT_THAT(Locked(), ElementsAre("SP", "Master"));

  CommandResult retry = Dravo("retry", {"--code", "100", "--bills"});
  ASSERT_EQ(retry.exit_code, 0) << retry.errors;
  EXPECT_THAT(retry.output, HasSubstr("SP INV-1 (voucher 1): was 100"));
  ASSERT_TRUE(wait_until([&] { return Code("SP", "Invoice_Number", "INV-1") == "200"; }))
      << agent.Output();
  EXPECT_THAT(Locked(), ElementsAre("SP", "Master"));
  EXPECT_THAT(Postings(), ElementsAre("bill INV-2", "bill INV-1"));

  // Within a second or two the file shows both postings.
  ASSERT_TRUE(wait_until([&] {
    const std::string text = ReadFile(status_file);
    return nlohmann::json::accept(text) && nlohmann::json::parse(text)["bills_posted"] == 2;
  })) << ReadFile(status_file);
  nlohmann::json status = nlohmann::json::parse(ReadFile(status_file));
  for (const char* key :
       {"started", "last_tick", "last_posting", "last_failure", "last_failure_time", "bills_posted",
        "returns_posted", "waiting_for_ird", "other_agent", "pid", "version"}) {
    EXPECT_TRUE(status.contains(key)) << key;
  }
  EXPECT_EQ(status["returns_posted"], 0);
  EXPECT_EQ(status["waiting_for_ird"], false);
  EXPECT_TRUE(status["last_posting"].is_string());
  EXPECT_TRUE(status["stopped"].is_null());

  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.WaitFor(30s), 0) << agent.Output();
  status = nlohmann::json::parse(ReadFile(status_file));
  EXPECT_TRUE(status["stopped"].is_string());
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_NE(entry.path().extension(), ".tmp") << "a temporary file was left: " << entry.path();
}

}  // namespace
}  // namespace dravo::testing
