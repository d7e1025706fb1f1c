// Notifications end to end: the built agent against PostgreSQL and the HTTPS sandbox as the
// IRD, with a second sandbox over plain HTTP on loopback as the receiver of its messages.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/services/agent_fixture.h"
#include "support/doubles/test_env.h"
#include "support/services/child_process.h"

namespace dravo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Distinctive, so that any trace of it in a message, log or status file is found.
constexpr const char* kAddressSecret = "tok-QX7-SECRET-91";

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class NotifyE2eTest : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    if (IsSkipped()) return;
    receiver_ = std::make_unique<SandboxProcess>();
    url_ = receiver_->BaseUrl() + "/_sandbox/notify/bot42:" + kAddressSecret + "/send";
  }

  // The messages received, parsed.
  std::vector<nlohmann::json> Messages() const {
    std::vector<nlohmann::json> messages;
    for (const auto& n : receiver_->Notifications())
      messages.push_back(nlohmann::json::parse(n["body"].get<std::string>()));
    return messages;
  }
  std::size_t Count(const std::string& event, const std::string& ended = "") const {
    std::size_t n = 0;
    for (const auto& m : Messages()) {
      if (m["event"] == event && (ended.empty() || m["ended"] == ended)) ++n;
    }
    return n;
  }
  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) const {
    for (auto waited = 0ms; waited < limit; waited += 100ms) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return done();
  }
  long PendingBills() const {
    return database_->admin().Query("SELECT 1 FROM SP WHERE Response_Code = 0").RecordCount();
  }
  // No message, log or status output holds a password or the address beyond its host.
  void ExpectNoSecrets(const std::string& output) const {
    std::string everything = output + ReadText(dir_ / "dravo.log") + ReadText(dir_ / "status.json");
    for (const auto& n : receiver_->Notifications()) everything += n["body"].get<std::string>();
    for (const std::string& secret : {std::string(kAddressSecret), std::string(kStagedPassword),
                                      database_->settings().password}) {
      if (secret.empty()) continue;
      EXPECT_THAT(everything, Not(HasSubstr(secret))) << "found " << secret;
    }
  }
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args = {"--notify", url_, "--status-file",
                                     (dir_ / "status.json").string()};
    args.insert(args.end(), more.begin(), more.end());
    return AgentArgs(args);
  }

  std::unique_ptr<SandboxProcess> receiver_;
  std::string url_;
};

// The IRD gives no answer past the threshold: one ird_unreachable; once it answers again, one
// recovered. The bill pending since long before is stuck meanwhile. Each message carries one
// readable line under both text and content.
TEST_F(NotifyE2eTest, AnIrdWithoutAnswerIsToldOnceAndItsEndOnce) {
  StageBill("INV-1", 1);
  sandbox_->SetFault({{"fault", "reset"}});
  ChildProcess dravo(Args({"--notify-ird-after", "2s", "--max-pending-age", "8s"}),
                     dir_ / "out.txt");
  ASSERT_TRUE(WaitFor([&] { return Count("ird_unreachable") > 0; }, 30s)) << dravo.Output();
  std::this_thread::sleep_for(1s);
  sandbox_->SetFault({{"fault", "none"}});
  ASSERT_TRUE(WaitFor([&] { return Count("recovered", "ird_unreachable") > 0; }, 60s))
      << dravo.Output();
  EXPECT_EQ(PendingBills(), 0);
  std::this_thread::sleep_for(1s);
  dravo.Signal(SIGTERM);
  EXPECT_EQ(dravo.WaitFor(30s), 0) << dravo.Output();

  EXPECT_EQ(Count("ird_unreachable"), 1u);
  EXPECT_EQ(Count("recovered", "ird_unreachable"), 1u);
  EXPECT_EQ(Count("stuck"), 1u);
  EXPECT_EQ(Count("database_unreachable"), 0u);
  for (const auto& m : Messages()) {
    EXPECT_EQ(m["text"], m["content"]);
    EXPECT_THAT(m["text"].get<std::string>(), Not(HasSubstr("\n")));
    EXPECT_EQ(m["account"], kStagedUser);
  }
  for (const auto& n : receiver_->Notifications())
    EXPECT_THAT(n["content_type"].get<std::string>(), HasSubstr("application/json"));
  const std::string log = ReadText(dir_ / "dravo.log");
  EXPECT_THAT(log, HasSubstr("notifications go to " + receiver_->BaseUrl()));
  const nlohmann::json status = nlohmann::json::parse(ReadText(dir_ / "status.json"));
  EXPECT_EQ(status["notify"], nlohmann::json::array({receiver_->BaseUrl()}));
  ExpectNoSecrets(dravo.Output());
}

// A 104 gives one rejected message with dravo check's explanation (the fields and rules, never
// the values); --notify-format text posts the readable line alone.
TEST_F(NotifyE2eTest, ARefusedBillIsToldWithTheCheckExplanation) {
  StagedBill bill;
  bill.Invoice_Number = "INV-BAD";
  bill.Buyer_pan = "98765";  // not nine digits: the IRD answers 104
  database_->InsertBill(bill);
  database_->InsertMaster(1);
  ChildProcess dravo(Args({"--notify-format", "text"}), dir_ / "out.txt");
  ASSERT_TRUE(WaitFor([&] { return receiver_->Notifications().size() > 0; }, 30s))
      << dravo.Output();
  dravo.Signal(SIGTERM);
  EXPECT_EQ(dravo.WaitFor(30s), 0) << dravo.Output();
  const nlohmann::json received = receiver_->Notifications();
  ASSERT_EQ(received.size(), 1u) << received.dump();
  const std::string line = received[0]["body"];
  EXPECT_THAT(received[0]["content_type"].get<std::string>(), HasSubstr("text/plain"));
  EXPECT_THAT(line, HasSubstr("bill INV-BAD (voucher 1) was refused by the IRD with code 104"));
  EXPECT_THAT(line, HasSubstr("dravo check finds: "));
  EXPECT_THAT(line, HasSubstr("buyer_pan"));
  EXPECT_THAT(line, Not(HasSubstr("98765")));
  EXPECT_THAT(line, Not(HasSubstr("no known cause")));
  EXPECT_THAT(line, HasSubstr("dravo retry --code 104 --invoice INV-BAD"));
  ExpectNoSecrets(dravo.Output());
}

// A receiver that takes the connection and never answers: postings go on at their pace while
// the message hangs (its time-out is 15 s).
TEST_F(NotifyE2eTest, AHangingReceiverNeverSlowsThePostings) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 8), 0);  // connections complete in the backlog, never answered
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string hanging =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/" + kAddressSecret;

  constexpr int kBills = 20;
  // The first bill is refused: its message goes out at once, into the hang.
  sandbox_->SetFault({{"code", "104"}, {"code_count", 1}});
  for (int voucher = 1; voucher <= kBills; ++voucher)
    StageBill("INV-" + std::to_string(voucher), voucher);
  ChildProcess dravo(AgentArgs({"--notify", hanging}), dir_ / "out.txt");
  ASSERT_TRUE(WaitFor([&] { return PendingBills() == 0; }, 60s)) << dravo.Output();
  const nlohmann::json requests = sandbox_->Requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(kBills));
  const auto first = requests.front()["time_ms"].get<std::int64_t>();
  const auto last = requests.back()["time_ms"].get<std::int64_t>();
  // Twenty postings on loopback take well under a second; the message hangs for 15 s.
  EXPECT_LT(last - first, 5000) << "the postings waited for the receiver";
  dravo.Signal(SIGTERM);
  EXPECT_EQ(dravo.WaitFor(30s), 0) << dravo.Output();
  close(listener);
  EXPECT_THAT(dravo.Output(), Not(HasSubstr(kAddressSecret)));
}

// A second agent on the same database and account waits for the first: past the threshold one
// other_agent message, and one recovered once the first has stopped.
TEST_F(NotifyE2eTest, AnotherAgentHoldingTheDatabaseIsToldAndItsEnd) {
  ChildProcess first(AgentArgs({}), dir_ / "first.txt");
  ASSERT_TRUE(
      WaitFor([&] { return first.Output().find("database set") != std::string::npos; }, 30s))
      << first.Output();
  const fs::path second_dir = dir_ / "second";
  fs::create_directories(second_dir);
  CreateSettingsFile(second_dir / "Settings.kbx", database_->settings());
  std::vector<std::string> args = Args({"--notify-other-agent-after", "2s"});
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {  // its own settings, journal and log
    if (args[i] == "--settings") args[i + 1] = (second_dir / "Settings.kbx").string();
    if (args[i] == "--log-file") args[i + 1] = (second_dir / "dravo.log").string();
  }
  ChildProcess second(args, dir_ / "second.txt");
  ASSERT_TRUE(WaitFor([&] { return Count("other_agent") > 0; }, 30s)) << second.Output();
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitFor(30s), 0) << first.Output();
  ASSERT_TRUE(WaitFor([&] { return Count("recovered", "other_agent") > 0; }, 30s))
      << second.Output();
  second.Signal(SIGTERM);
  EXPECT_EQ(second.WaitFor(30s), 0) << second.Output();
  EXPECT_EQ(Count("other_agent"), 1u);
  EXPECT_EQ(Count("recovered", "other_agent"), 1u);
  EXPECT_THAT(Messages().front()["text"].get<std::string>(), HasSubstr("another Dravo holds"));
}

// A return whose first posting got no answer (though the IRD took it) and whose second is
// answered 101 may be held twice: one in_doubt message.
TEST_F(NotifyE2eTest, AReturnInDoubtIsTold) {
  StageBill("INV-1", 1);
  StageReturn("INV-1", "CN-1", 2);
  // The bill's answer is slow; while it is on its way, the next posting (the return's first) is
  // set to be taken by the IRD and its answer lost.
  sandbox_->SetFault({{"latency_ms", 2000}});
  ChildProcess dravo(Args({}), dir_ / "out.txt");
  ASSERT_TRUE(WaitFor([&] { return sandbox_->Requests().size() == 1; }, 30s)) << dravo.Output();
  sandbox_->SetFault(
      {{"latency_ms", 0}, {"fault", "reset"}, {"fault_count", 1}, {"record_faulted", true}});
  ASSERT_TRUE(WaitFor([&] { return Count("in_doubt") > 0; }, 30s)) << dravo.Output();
  dravo.Signal(SIGTERM);
  EXPECT_EQ(dravo.WaitFor(30s), 0) << dravo.Output();
  EXPECT_EQ(Count("in_doubt"), 1u);
  EXPECT_THAT(Messages().back()["text"].get<std::string>(),
              HasSubstr("return INV-1 (voucher 2) is in doubt"));
  ExpectNoSecrets(dravo.Output());
}

// --notify-daily HH:MM: at that local time, one summary of the day's postings from the ledger.
TEST_F(NotifyE2eTest, TheDailySummaryComesAtItsTime) {
  StageBill("INV-1", 1);
  const std::time_t in_a_minute = std::time(nullptr) + 60;
  std::tm local{};
  localtime_r(&in_a_minute, &local);
  char when[6];
  std::strftime(when, sizeof when, "%H:%M", &local);
  ChildProcess dravo(Args({"--notify-daily", when}), dir_ / "out.txt");
  ASSERT_TRUE(WaitFor([&] { return Count("daily_summary") > 0; }, 90s)) << dravo.Output();
  dravo.Signal(SIGTERM);
  EXPECT_EQ(dravo.WaitFor(30s), 0) << dravo.Output();
  const nlohmann::json summary = Messages().back();
  EXPECT_THAT(summary["text"].get<std::string>(),
              HasSubstr("today 1 bill(s) and 0 return(s) posted, 1 accepted, 0 rejected"));
  EXPECT_EQ(summary["counts"]["bills_posted"], 1);
  EXPECT_EQ(Count("daily_summary"), 1u);
}

// A database out of reach past the threshold: one database_unreachable, which names the
// database but never its password.
TEST_F(NotifyE2eTest, AnUnreachableDatabaseIsToldWithoutItsPassword) {
  SettingsValues unreachable = database_->settings();
  unreachable.server = "127.0.0.1,1";  // nothing listens there
  fs::remove(settings_);
  CreateSettingsFile(settings_, unreachable);
  ChildProcess dravo(Args({"--notify-database-after", "2s"}), dir_ / "out.txt");
  ASSERT_TRUE(WaitFor([&] { return Count("database_unreachable") > 0; }, 30s)) << dravo.Output();
  dravo.Signal(SIGTERM);
  EXPECT_EQ(dravo.WaitFor(30s), 0) << dravo.Output();
  EXPECT_EQ(Count("database_unreachable"), 1u);
  EXPECT_EQ(Messages().front()["database"], unreachable.database);
  ExpectNoSecrets(dravo.Output());
}

// dravo notify-test says what the receiver answered, and the receiver gets the test message.
TEST_F(NotifyE2eTest, NotifyTestReportsTheReceiversAnswer) {
  const CommandResult result = RunCommand({BuiltBinary("dravo").string(), "notify-test",
                                           "--settings", settings_.string(), "--notify", url_});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_THAT(result.output,
              HasSubstr(receiver_->BaseUrl() + ": delivered, the receiver answered HTTP 200"));
  EXPECT_THAT(result.output + result.errors, Not(HasSubstr(kAddressSecret)));
  const nlohmann::json received = receiver_->Notifications();
  ASSERT_EQ(received.size(), 1u);
  const nlohmann::json message = nlohmann::json::parse(received[0]["body"].get<std::string>());
  EXPECT_EQ(message["event"], "test");
  EXPECT_EQ(message["account"], kStagedUser);

  const CommandResult refused =
      RunCommand({BuiltBinary("dravo").string(), "notify-test", "--settings", settings_.string(),
                  "--notify", receiver_->BaseUrl() + "/elsewhere/" + kAddressSecret});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.output, HasSubstr("refused, the receiver answered HTTP 404"));
  EXPECT_THAT(refused.output, Not(HasSubstr(kAddressSecret)));
}

}  // namespace
}  // namespace dravo::testing
