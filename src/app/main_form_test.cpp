// The start-up and the sync cycle on doubles: a scripted database, an in-memory settings
// store, a fake IRD transport, a recording view and a switchable network.
#include "app/main_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/agent_lock.h"
#include "db/sql_dialect.h"
#include "platform/file_lock.h"
#include "support/doubles/captured_log.h"
#include "support/doubles/fake_database.h"
#include "support/doubles/platform_doubles.h"
#include "support/doubles/test_env.h"

namespace dravo::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

RecordSet SettingsRow(Value dbase) {
  return RecordSet({"Using", "ServerName", "UserName", "Password", "Dbase"},
                   {{Value::Boolean(true), Value::Text("db.local"), Value::Text("agent"),
                     Value::Text(""), std::move(dbase)}});
}

RecordSet NoActiveRow() {
  return RecordSet({"Using", "ServerName", "UserName", "Password", "Dbase"},
                   {{Value::Boolean(false), Value::Text("db.local"), Value::Text("agent"),
                     Value::Text(""), Value::Text("ACCOUNTS")}});
}

RecordSet Rows(const char* key, const std::vector<std::pair<Value, Value>>& rows) {
  std::vector<std::vector<Value>> values;
  for (const auto& [k, voucher] : rows) values.push_back({k, voucher});
  // The selections spell the names in their own case; lookups ignore it.
  return RecordSet({key, "voucher_No"}, std::move(values));
}

// The row an upload re-reads for `key`: the key in the message, a client time that the
// clock finds 8 s old.
RecordSet Staged(const char* key_field, const std::string& key) {
  return RecordSet(
      {"username", key_field, "isrealtime", "datetimeClient", "send", "voucher_No",
       "response_code"},
      {{Value::Text("seller"), Value::Text(key), Value::Boolean(false),
        Value::Text("2023-05-01T10:20:30"), Value::Null(), Value::Integer(0), Value::Integer(0)}});
}

const db::SqlDialect& Sql() { return db::SqlDialect::For(db::Dialect::Sqlite); }

// The first parameter of a trace line "<sql> [p, ...]".
std::string ParamsOf(const std::string& line) {
  const std::size_t at = line.rfind(" [");
  const std::string params = line.substr(at + 2, line.size() - at - 3);
  return params.substr(0, params.find(", "));
}

// The number after "Voucher_No=" in a statement.
std::string VoucherIn(const std::string& line) {
  const std::size_t at = line.find("Voucher_No=") + 11;
  return line.substr(at, line.find(' ', at) - at);
}

class MainFormTest : public ::testing::Test {
 protected:
  MainFormTest()
      : server_(db::Dialect::Sqlite),
        form_({config::SettingsStore(jet_, "/opt/dravo/Settings.kbx", "secret"), server_,
               transport_, "https://ird.test", clock_, connectivity_, view_, journal_, nullptr,
               AgentName("host-b", 42)}) {
    jet_.table = SettingsRow(Value::Text("ACCOUNTS"));
    server_.Answer(Sql().SelectUrlAccount(),
                   RecordSet({"UName", "Password"}, {{Value::Text("seller"), Value::Text("pw")}}));
  }

  // Pending rows as the selection returns them, and each row's re-read by its key.
  void StageBills(const std::vector<std::pair<Value, Value>>& rows) {
    server_.Answer(Sql().BillSelection(), Rows("invoice_number", rows));
    for (const auto& [key, voucher] : rows)
      if (!key.IsNull() && !voucher.IsNull())
        server_.Answer(Sql().BillQuery(), RowOf(key, voucher),
                       Staged("invoice_number", key.ToText()));
  }
  void StageReturns(const std::vector<std::pair<Value, Value>>& rows) {
    server_.Answer(Sql().ReturnSelection(), Rows("Ref_Invoice_Number", rows));
    for (const auto& [key, voucher] : rows)
      if (!key.IsNull() && !voucher.IsNull())
        server_.Answer(Sql().ReturnQuery(), RowOf(key, voucher),
                       Staged("ref_invoice_number", key.ToText()));
  }
  // The re-read's parameters for a staged row of the loaded account.
  static std::vector<Value> RowOf(const Value& key, const Value& voucher) {
    return {key, Value::Integer(voucher.ToInteger()), Value::Text("seller"), Value::Text("pw")};
  }
  // Posting fails for the document whose key is `key`.
  void FailPostingOf(const std::string& key) {
    transport_.fail_when = [key](const platform::HttpRequest& request) {
      return request.body.find(":\"" + key + "\"") != std::string::npos;
    };
  }
  std::size_t Count(const std::string& sql) const {
    return static_cast<std::size_t>(
        std::count(server_.statements.begin(), server_.statements.end(), sql));
  }
  // The uploads that wrote an answer back, as "bill <key> <voucher>" / "return <key>
  // <voucher>": the re-read names the key, the Master update of the accepted answer names
  // the voucher the cycle passed.
  std::vector<std::string> Uploads() const {
    std::vector<std::string> uploads;
    std::string key;
    for (const std::string& line : server_.trace) {
      if (line.rfind(Sql().BillQuery() + " [", 0) == 0) key = "bill " + ParamsOf(line);
      if (line.rfind(Sql().ReturnQuery() + " [", 0) == 0) key = "return " + ParamsOf(line);
      if (line.rfind("Update Master", 0) == 0) uploads.push_back(key + " " + VoucherIn(line));
    }
    return uploads;
  }

  testing::FakeDatabase server_;
  testing::FakeJetReader jet_;
  testing::FakeTransport transport_;
  testing::FakeClock clock_;
  testing::ConnectivitySwitch connectivity_;
  testing::FakeView view_;
  testing::MemoryFile journal_;
  MainForm form_;
};

TEST_F(MainFormTest, LoadPlacesTheWindowAtTheMarginsAndConnects) {
  form_.Form_Load();
  ASSERT_EQ(view_.moves.size(), 1u);
  EXPECT_FLOAT_EQ(view_.moves[0].width, 1280 * 15.0f - 353 * 15.0f - 130);
  EXPECT_FLOAT_EQ(view_.moves[0].height, 800 * 15.0f - 80 * 15.0f - 660);
  EXPECT_TRUE(form_.settings().BlnDatabaseSet);
  EXPECT_EQ(form_.settings().StrDbase, "ACCOUNTS");
  EXPECT_EQ(form_.dao().StrURLUser, "seller");
  EXPECT_EQ(server_.connections_created, 1);
}

TEST_F(MainFormTest, FailedStartUpIsSilentAndLeavesTheProgramIdle) {
  jet_.failure = "Settings.kbx: wrong password";
  form_.Form_Load();
  EXPECT_THAT(view_.messages, IsEmpty());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(form_.Timer1_Timer().outcome, TickResult::Outcome::NotSet);
  }
  EXPECT_THAT(view_.labels, ElementsAre(">> ", ">> ", ">> "));
  EXPECT_EQ(server_.connections_created, 0);
  EXPECT_THAT(server_.statements, IsEmpty());
}

TEST_F(MainFormTest, EveryTickShowsTheDatabaseNameAndPostsTheBillBeforeTheReturns) {
  form_.Form_Load();
  StageBills({{Value::Text("B-3"), Value::Integer(3)}});
  StageReturns({{Value::Text("B-1"), Value::Integer(4)}, {Value::Text("B-2"), Value::Integer(6)}});
  TickResult result = form_.Timer1_Timer();
  EXPECT_EQ(result.outcome, TickResult::Outcome::Worked);
  EXPECT_THAT(Uploads(), ElementsAre("bill B-3 3", "return B-1 4", "return B-2 6"));
  EXPECT_THAT(view_.labels, ElementsAre(">> ACCOUNTS"));
  // Both selections are bound to the loaded account.
  for (const std::string& sql : {Sql().BillSelection(), Sql().ReturnSelection()}) {
    auto at = std::find(server_.statements.begin(), server_.statements.end(), sql);
    ASSERT_NE(at, server_.statements.end()) << sql;
    EXPECT_THAT(server_.params[at - server_.statements.begin()],
                ElementsAre(Value::Text("seller"), Value::Text("pw")));
  }
}

TEST_F(MainFormTest, NothingIsSelectedWhileOffline) {
  form_.Form_Load();
  connectivity_.online = false;
  StageBills({{Value::Text("B-3"), Value::Integer(3)}});
  EXPECT_EQ(form_.Timer1_Timer().outcome, TickResult::Outcome::Offline);
  EXPECT_EQ(Count(Sql().BillSelection()), 0u);
  EXPECT_THAT(Uploads(), IsEmpty());
  EXPECT_THAT(view_.messages, IsEmpty());
}

TEST_F(MainFormTest, AConnectivityCheckThatCannotRunShowsAMessageAndSelectsNothing) {
  form_.Form_Load();
  connectivity_.failure = "cannot list the network interfaces";
  EXPECT_EQ(form_.Timer1_Timer().outcome, TickResult::Outcome::Offline);
  EXPECT_THAT(view_.messages, ElementsAre("Wininet.dll|cannot list the network interfaces"));
  EXPECT_EQ(Count(Sql().BillSelection()), 0u);
  EXPECT_EQ(server_.connections_created, 1);  // not a failure of the tick: no reconnect
}

// A row the cycle cannot convert ends the tick before any upload; the connection (and the
// one-agent lock its session holds) is kept.
TEST_F(MainFormTest, UnconvertibleBillRowsFailTheTickAndKeepTheConnection) {
  struct Case {
    const char* name;
    Value invoice;
    Value voucher;
  };
  const Case cases[] = {
      {"Null voucher", Value::Text("B-1"), Value()},
      {"voucher beyond 32 bits", Value::Text("B-1"), Value::Integer(2147483648LL)},
      {"voucher below 32 bits", Value::Text("B-1"), Value::Integer(-2147483649LL)},
      {"Null invoice number", Value(), Value::Integer(1)},
  };
  form_.Form_Load();
  StageReturns({{Value::Text("B-9"), Value::Integer(9)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageBills({{c.invoice, c.voucher}});
    int before = server_.connections_created;
    TickResult result = form_.Timer1_Timer();
    EXPECT_EQ(result.outcome, TickResult::Outcome::Failed);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_EQ(server_.connections_created, before);
    EXPECT_EQ(Count(Sql().ReturnSelection()), 0u);
  }
  EXPECT_THAT(Uploads(), IsEmpty());
}

TEST_F(MainFormTest, TheLargestAndSmallestVoucherNumbersOf32BitsAreUploaded) {
  form_.Form_Load();
  StageBills({{Value::Text("B-max"), Value::Integer(2147483647)}});
  StageReturns({{Value::Text("B-min"), Value::Integer(-2147483648LL)}});
  EXPECT_EQ(form_.Timer1_Timer().outcome, TickResult::Outcome::Worked);
  EXPECT_THAT(Uploads(), ElementsAre("bill B-max 2147483647", "return B-min -2147483648"));
}

TEST_F(MainFormTest, AFailureInTheReturnPhaseKeepsTheBillAndLeavesLaterReturns) {
  form_.Form_Load();
  StageBills({{Value::Text("B-3"), Value::Integer(3)}});
  StageReturns({{Value::Text("B-1"), Value::Integer(4)},
                {Value::Text("B-2"), Value::Integer(6)},
                {Value::Text("B-5"), Value::Integer(8)}});
  FailPostingOf("B-2");
  TickResult result = form_.Timer1_Timer();
  EXPECT_EQ(result.outcome, TickResult::Outcome::Failed);
  EXPECT_THAT(result.reason, ::testing::HasSubstr("Timeout was reached"));
  EXPECT_THAT(Uploads(), ElementsAre("bill B-3 3", "return B-1 4"));
  EXPECT_EQ(server_.connections_created, 1) << "the IRD's silence is no lost link";

  StageReturns({{Value::Text("B-1"), Value::Null()}});
  EXPECT_EQ(form_.Timer1_Timer().outcome, TickResult::Outcome::Failed);  // Null voucher of a return
}

// Only a lost link reconnects; a reconnect that fails is caught, and the next tick tries again.
TEST_F(MainFormTest, AFailedReconnectIsCaughtAndTheNextTickGoesOn) {
  form_.Form_Load();
  StageBills({{Value::Text("B-1"), Value()}});
  server_.CutConnections();
  server_.refuse_open = true;
  EXPECT_EQ(form_.Timer1_Timer().outcome, TickResult::Outcome::Failed);
  EXPECT_TRUE(form_.settings().BlnDatabaseSet);  // a failed call leaves it as it was
  server_.refuse_open = false;
  StageBills({{Value::Text("B-1"), Value::Integer(1)}});
  // The failed reconnect left an unopened connection: this tick fails on it and reconnects.
  TickResult next = form_.Timer1_Timer();
  EXPECT_EQ(next.outcome, TickResult::Outcome::Failed);
  EXPECT_EQ(form_.Timer1_Timer().outcome, TickResult::Outcome::Worked);
  EXPECT_THAT(Uploads(), ElementsAre("bill B-1 1"));
}

TEST_F(MainFormTest, AReconnectThatFindsNoActiveRowMakesTheProgramIdleForGood) {
  form_.Form_Load();
  StageBills({{Value::Text("B-1"), Value()}});
  server_.CutConnections();
  jet_.table = NoActiveRow();
  EXPECT_EQ(form_.Timer1_Timer().outcome, TickResult::Outcome::Failed);
  EXPECT_FALSE(form_.settings().BlnDatabaseSet);
  std::size_t statements = server_.statements.size();
  int connections = server_.connections_created;
  jet_.table = SettingsRow(Value::Text("ACCOUNTS"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(form_.Timer1_Timer().outcome, TickResult::Outcome::NotSet);
  EXPECT_EQ(server_.statements.size(), statements);
  EXPECT_EQ(server_.connections_created, connections);
}

// Another agent holds the database's one-agent lock (here SQLite's lock file beside the
// database): nothing is selected or posted, the label and the tick say why, and this agent
// takes over within a second of the lock being let go.
TEST_F(MainFormTest, WhileAnotherAgentHoldsTheDatabaseNothingIsPosted) {
  const std::filesystem::path dir = testing::MakeTempDir("dravo-agent-lock");
  const std::filesystem::path database = dir / "books.db";
  server_.Answer(Sql().DatabaseFile(), RecordSet({"file"}, {{Value::Text(database.string())}}));
  auto other = platform::TryLockFile(
      db::AgentLockFile(database, Sql().AgentLockKey("seller").ToText()), "dravo on host-a pid 41");
  ASSERT_NE(other, nullptr);
  form_.Form_Load();
  StageBills({{Value::Text("B-1"), Value::Integer(1)}});
  for (int i = 0; i < 3; ++i) {
    const TickResult tick = form_.Timer1_Timer();
    EXPECT_EQ(tick.outcome, TickResult::Outcome::OtherAgent);
    EXPECT_EQ(tick.other_agent, "dravo on host-a pid 41");
    EXPECT_THAT(tick.reason, HasSubstr("another Dravo works on database ACCOUNTS"));
  }
  EXPECT_EQ(view_.labels.back(), ">> ACCOUNTS (another Dravo works on it)");
  EXPECT_THAT(transport_.requests, IsEmpty());
  EXPECT_EQ(Count(Sql().BillSelection()), 0u);

  other.reset();
  EXPECT_EQ(form_.Timer1_Timer().outcome, TickResult::Outcome::OtherAgent) << "looked a moment ago";
  clock_.Advance(std::chrono::seconds(1));
  // The other may have been in an exchange with the IRD when it let go: this agent waits for
  // its longest before posting, and says so.
  const TickResult taken = form_.Timer1_Timer();
  EXPECT_EQ(taken.outcome, TickResult::Outcome::HandOver);
  EXPECT_THAT(taken.reason, HasSubstr("over from dravo on host-a pid 41"));
  EXPECT_EQ(view_.labels.back(), ">> ACCOUNTS (taking over: posting in 80 s)");
  EXPECT_THAT(transport_.requests, IsEmpty());
  clock_.Advance(std::chrono::seconds(79));
  EXPECT_EQ(form_.Timer1_Timer().outcome, TickResult::Outcome::HandOver);
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(form_.Timer1_Timer().outcome, TickResult::Outcome::Worked);
  EXPECT_THAT(Uploads(), ElementsAre("bill B-1 1"));
  form_.Timer1_Timer();
  EXPECT_EQ(view_.labels.back(), ">> ACCOUNTS");
  // The others see this agent by the name it was given.
  EXPECT_EQ(
      platform::ProbeFileLock(db::AgentLockFile(database, Sql().AgentLockKey("seller").ToText()))
          .holder,
      "dravo " DRAVO_VERSION " on host-b pid 42");
  std::error_code ignored;  // the form still holds its lock file, which Windows does not remove
  std::filesystem::remove_all(dir, ignored);
}

// Settings saved while the agent runs are taken up within seconds, without a restart: a store
// that appears, a server that answers only later, a store whose time or size changed.
TEST_F(MainFormTest, SettingsSavedWhileTheAgentRunsAreTakenUpWithinSeconds) {
  using std::chrono::seconds;
  const std::filesystem::path file = testing::MakeTempDir("dravo-settings-watch") / "Settings.kbx";
  auto save = [&file](const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
  };
  MainForm form({config::SettingsStore(jet_, file, "secret"), server_, transport_,
                 "https://ird.test", clock_, connectivity_, view_, journal_, nullptr,
                 AgentName("host-b", 42)});
  const std::optional<RecordSet> row = jet_.table;
  jet_.table.reset();  // no store yet
  form.Form_Load();
  clock_.Advance(seconds(3));
  EXPECT_EQ(form.Timer1_Timer().outcome, TickResult::Outcome::NotSet);

  // The store appears while the server is still down: tried at the next look and again at
  // every look after, although the store has not changed since.
  jet_.table = row;
  save("first");
  server_.refuse_open = true;
  EXPECT_EQ(form.Timer1_Timer().outcome, TickResult::Outcome::NotSet) << "looked a moment ago";
  clock_.Advance(seconds(3));
  EXPECT_EQ(form.Timer1_Timer().outcome, TickResult::Outcome::NotSet);
  EXPECT_EQ(server_.opened_with.size(), 1u);
  server_.refuse_open = false;
  StageBills({{Value::Text("B-1"), Value::Integer(1)}});
  clock_.Advance(seconds(3));
  EXPECT_EQ(form.Timer1_Timer().outcome, TickResult::Outcome::Worked);
  EXPECT_THAT(Uploads(), ElementsAre("bill B-1 1"));

  // Unchanged: no new connection however often it looks.
  const int connections = server_.connections_created;
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(seconds(3));
    form.Timer1_Timer();
  }
  EXPECT_EQ(server_.connections_created, connections);

  // Saved again (another size): the database is set again from the new row.
  jet_.table = SettingsRow(Value::Text("BOOKS"));
  save("second version");
  clock_.Advance(seconds(3));
  form.Timer1_Timer();
  EXPECT_EQ(server_.connections_created, connections + 1);
  EXPECT_EQ(form.settings().StrDbase, "BOOKS");
  EXPECT_EQ(view_.labels.back(), ">> BOOKS");
}

// Closing the window asks first: No keeps the agent working; Yes ends it, logged as a warning
// (which also reaches the system's log).
TEST_F(MainFormTest, ClosingTheWindowAsksAndAStopByTheUserIsAWarning) {
  const std::string question =
      "Dravo|Stop reporting bills to the IRD? Bills made meanwhile wait until Dravo runs again.";
  testing::CapturedLog log;
  form_.Form_Load();
  view_.answer_yes = false;
  EXPECT_FALSE(form_.Form_QueryUnload());
  EXPECT_THAT(view_.questions, ElementsAre(question));
  EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr("stopped by the user")));
  view_.answer_yes = true;
  EXPECT_TRUE(form_.Form_QueryUnload());
  EXPECT_THAT(view_.questions, ElementsAre(question, question));
  EXPECT_THAT(log.Text(), HasSubstr("[warning] stopped by the user"));
}

}  // namespace
}  // namespace dravo::app
