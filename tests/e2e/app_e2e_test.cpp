// The dravo program as an operator runs it: headless, against PostgreSQL through ODBC, a
// Settings.kbx written by dravo-settings, and the IRD sandbox over HTTPS.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/services/agent_fixture.h"
#include "support/services/child_process.h"
#include "support/doubles/test_env.h"

namespace dravo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class AppE2eTest : public AgentFixture {
 protected:
  // Stages three bills, runs dravo until they are posted, stops it with SIGTERM and checks that
  // it ended cleanly. Returns the sandbox's connection number of each posting.
  std::vector<int> RunUntilThreeBillsArePosted(std::vector<std::string> more_args) {
    for (int voucher = 1; voucher <= 3; ++voucher) {
      StageBill("INV-" + std::to_string(voucher), voucher);
    }
    ChildProcess dravo(AgentArgs(std::move(more_args)), dir_ / "out.txt");
    for (int i = 0; i < 300 && PendingBills() > 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(PendingBills(), 0) << dravo.Output();
    dravo.Signal(SIGTERM);
    EXPECT_EQ(dravo.WaitFor(30s), 0) << dravo.Output();
    std::string out = dravo.Output();
    EXPECT_THAT(out, HasSubstr("dravo stopped"));
    EXPECT_THAT(out, Not(HasSubstr("failed")));
    std::vector<int> connections;
    for (const auto& request : sandbox_->Requests()) {
      connections.push_back(request["connection"].get<int>());
    }
    EXPECT_EQ(connections.size(), 3u);
    if (connections.empty()) connections.push_back(0);
    return connections;
  }

  long PendingBills() {
    return database_->admin().Query("SELECT 1 FROM SP WHERE Response_Code = 0").RecordCount();
  }
};

TEST_F(AppE2eTest, OnceRunsOneCycleAndExitsZero) {
  StageBill("INV-1", 1);
  StageBill("INV-2", 2);
  ChildProcess dravo(AgentArgs({"--once"}), dir_ / "out.txt");
  ASSERT_EQ(dravo.WaitFor(60s), 0) << dravo.Output();
  std::string out = dravo.Output();
  EXPECT_THAT(out, HasSubstr("database set: " + database_->settings().database));
  EXPECT_THAT(out, HasSubstr("one cycle done: 1 bill(s) and 0 return(s)"));
  EXPECT_THAT(out, HasSubstr(">> " + database_->settings().database));
  EXPECT_THAT(out, Not(HasSubstr(database_->settings().password)));
  EXPECT_THAT(out, Not(HasSubstr(kStagedPassword)));
  EXPECT_EQ(PendingBills(), 1);
  ASSERT_EQ(sandbox_->Requests().size(), 1u);
}

TEST_F(AppE2eTest, OnceExitsNonZeroWithTheReasonWhenTheCycleCannotWork) {
  ChildProcess dravo({BuiltBinary("dravo").string(), "--headless", "--once", "--settings",
                      (dir_ / "missing" / "Settings.kbx").string(), "--state-dir", dir_.string()},
                     dir_ / "out.txt");
  ASSERT_EQ(dravo.WaitFor(30s), 1) << dravo.Output();
  EXPECT_THAT(dravo.Output(), HasSubstr("start-up failed"));
  EXPECT_THAT(dravo.Output(), HasSubstr("the cycle did not do its work: the database is not set"));
}

// Plain http to a named host (this machine's own name, which leads to loopback here) is refused
// at start-up, before the settings are read or anything is sent; to 127.0.0.1 it is posted.
TEST_F(AppE2eTest, PlainHttpIsRefusedAtStartUnlessToThisComputer) {
  StageBill("INV-1", 1);
  SandboxOptions plain;
  plain.accounts = {StagedSandboxAccount()};
  SandboxProcess http(plain);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string port = std::to_string(http.Port());
  auto with_url = [&](const std::string& url) {
    std::vector<std::string> args = AgentArgs({"--once"});
    args[std::find(args.begin(), args.end(), "--ird-url") - args.begin() + 1] = url;
    return args;
  };
  ChildProcess named(with_url("http://" + std::string(host) + ":" + port), dir_ / "named.txt");
  EXPECT_EQ(named.WaitFor(30s), 105) << named.Output();
  EXPECT_THAT(named.Output(), HasSubstr("only to this computer"));
  EXPECT_THAT(named.Output(), HasSubstr("use the https:// address"));
  EXPECT_EQ(http.Requests().size(), 0u);
  EXPECT_EQ(PendingBills(), 1);

  ChildProcess loopback(with_url("http://127.0.0.1:" + port), dir_ / "loopback.txt");
  EXPECT_EQ(loopback.WaitFor(60s), 0) << loopback.Output();
  EXPECT_EQ(http.Requests().size(), 1u);
  EXPECT_EQ(PendingBills(), 0);
}

// A log already over --log-max-size is set aside at start; at most --log-files files remain.
TEST_F(AppE2eTest, AFullLogIsRotatedAtStart) {
  const fs::path log = dir_ / "dravo.log";
  for (const char* name : {"dravo.log", "dravo.1.log", "dravo.2.log"})
    std::ofstream(dir_ / name, std::ios::binary) << std::string(1024 * 1024 + 10, 'x') << "\n";
  ChildProcess dravo(AgentArgs({"--once", "--log-max-size", "1", "--log-files", "2"}),
                     dir_ / "out.txt");
  EXPECT_EQ(dravo.WaitFor(60s), 0) << dravo.Output();
  EXPECT_LT(fs::file_size(log), 100000u);
  EXPECT_THAT(ReadText(log), HasSubstr("one cycle done"));
  EXPECT_EQ(fs::file_size(dir_ / "dravo.1.log"), 1024u * 1024 + 11);
  EXPECT_EQ(fs::file_size(dir_ / "dravo.2.log"),
            1024u * 1024 + 11);  // beyond --log-files: untouched
}

TEST_F(AppE2eTest, RunsUntilSigtermThenEndsAfterTheTickInProgress) {
  std::vector<int> connections = RunUntilThreeBillsArePosted({});
  std::sort(connections.begin(), connections.end());
  EXPECT_EQ(connections.front(), connections.back()) << "the postings share one kept connection";
}

// Settings saved while the agent runs are taken up without a restart: started before the
// store exists, the agent idles; once the store is there, it posts the staged bill.
TEST_F(AppE2eTest, AnAgentStartedWithoutSettingsWorksOnceTheyAreSaved) {
  const fs::path later = dir_ / "Settings.kbx.later";
  fs::rename(settings_, later);
  StageBill("INV-1", 1);
  ChildProcess dravo(AgentArgs({}), dir_ / "out.txt");
  for (int i = 0; i < 100 && dravo.Output().find("start-up failed") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_THAT(dravo.Output(), HasSubstr("looking at the settings again every 3 s"));
  EXPECT_EQ(PendingBills(), 1);
  fs::rename(later, settings_);
  for (int i = 0; i < 150 && PendingBills() > 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(PendingBills(), 0) << dravo.Output();
  dravo.Signal(SIGTERM);
  EXPECT_EQ(dravo.WaitFor(30s), 0) << dravo.Output();
  EXPECT_THAT(dravo.Output(), HasSubstr("Settings.kbx is there; setting the database again"));
  EXPECT_EQ(sandbox_->Requests().size(), 1u);
}

TEST_F(AppE2eTest, NoConnectionReuseOpensAConnectionPerPosting) {
  std::vector<int> connections = RunUntilThreeBillsArePosted({"--no-connection-reuse"});
  std::sort(connections.begin(), connections.end());
  EXPECT_EQ(std::unique(connections.begin(), connections.end()), connections.end());
}

// While the IRD gives no answer, postings are spaced out (1 s, 2 s, 4 s, ...) and a failure
// that repeats is logged once, not ten times a second.
TEST_F(AppE2eTest, AnIrdThatGivesNoAnswerIsAskedSeldomAndTheLogStaysSmall) {
  StageBill("INV-1", 1);
  sandbox_->SetFault({{"fault", "reset"}});  // every posting: the connection is reset
  ChildProcess dravo(AgentArgs({}), dir_ / "out.txt");
  std::this_thread::sleep_for(6500ms);
  dravo.Signal(SIGTERM);
  EXPECT_EQ(dravo.WaitFor(30s), 0) << dravo.Output();
  const std::string out = dravo.Output();
  // Postings at about 0, 1, 3 s (then 7): without the waits there would be some sixty.
  EXPECT_LE(sandbox_->Requests().size(), 4u);
  EXPECT_GE(sandbox_->Requests().size(), 2u);
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("waiting for it"), 1u) << out;
  EXPECT_LE(count("tick failed"), 2u) << out;
  EXPECT_LE(count("\n"), 15u) << out;
  EXPECT_EQ(PendingBills(), 1);
}

// One agent per settings store: a second one would post the same bills.
TEST_F(AppE2eTest, ASecondAgentOnTheSameSettingsIsRefused) {
  ChildProcess first(AgentArgs({}), dir_ / "first.txt");
  for (int i = 0; i < 100 && first.Output().find("database set") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);
  ChildProcess second(AgentArgs({}), dir_ / "second.txt");
  EXPECT_EQ(second.WaitFor(30s), 2) << second.Output();
  EXPECT_THAT(second.Output(), HasSubstr("in use by another running dravo"));
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitFor(30s), 0) << first.Output();
}

TEST(AppOptionsTest, OptionsAnswerWithoutRunning) {
  auto dir = MakeTempDir("dravo-options");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* text;
  };
  const Case cases[] = {
      {{"--version"}, 0, "dravo 0."},
      {{"--help"}, 0, "--assume-online"},
      {{"--help"}, 0, "--no-connection-reuse"},
      {{"--help"}, 0, "--state-dir"},
      {{"--connect-timeout", "-5"}, 105, "--connect-timeout"},
      {{"--ird-url", "http://ird.example.np"}, 105, "only to this computer"},
      {{"--log-max-size", "0"}, 105, "--log-max-size"},
      {{"--log-files", "0"}, 105, "--log-files"},
      {{"--help"}, 0, "--log-files"},
      {{"--no-such-option"}, 109, "--no-such-option"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{BuiltBinary("dravo").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    ChildProcess dravo(args, dir / ("options-" + std::to_string(&c - cases) + ".txt"));
    EXPECT_EQ(dravo.WaitFor(10s), c.exit_code);
    EXPECT_THAT(dravo.Output(), HasSubstr(c.text));
  }
}

}  // namespace
}  // namespace dravo::testing
