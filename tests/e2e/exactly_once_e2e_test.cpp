// Each document reaches the IRD once and the database keeps its first answer, at the edges:
// two agents on one database, a bill without a client time, two returns of one bill, a
// gateway's error page, a journal that cannot be on disk, a stale journal entry. The built
// dravo against PostgreSQL or SQLite through ODBC and the HTTPS sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/quillet_dao.h"
#include "ird/answer_journal.h"
#include "platform/durable_file.h"
#include "support/services/agent_fixture.h"
#include "support/services/child_process.h"
#include "support/services/sandbox_process.h"
#include "support/services/test_databases.h"
#include "support/doubles/test_env.h"

namespace dravo::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

class ExactlyOnceE2eTest : public AgentFixture, public ::testing::WithParamInterface<TestTarget> {
 protected:
  void SetUp() override { SetUpAgainst(GetParam(), "dravo-once"); }

  // Lifts the write lock an agent left on the tables, so that rows can be staged while it
  // runs idle.
  void Unlock() {
    db::QuilletDao dao;
    dao.ConDatabase = database_->Connect();
    for (const char* table : {"SP", "SR", "Master"}) dao.UnlockTable(table);
  }

  void StageBill(const std::string& invoice, int voucher, bool client_time = true) {
    StagedBill bill;
    bill.Invoice_Number = invoice;
    bill.Voucher_No = voucher;
    if (!client_time) bill.DateTimeClient = std::nullopt;
    database_->InsertBill(bill);
    database_->InsertMaster(voucher);
  }

  // An agent named `name`: its own state folder, status file and log, all under dir_.
  std::unique_ptr<ChildProcess> StartAgent(const std::string& name,
                                           std::vector<std::string> more = {}) {
    std::filesystem::create_directories(dir_ / name);
    std::vector<std::string> args{BuiltBinary("dravo").string(),
                                  "--headless",
                                  "--settings",
                                  settings_.string(),
                                  "--ird-url",
                                  sandbox_->BaseUrl(),
                                  "--ca-file",
                                  sandbox_->CaFile().string(),
                                  "--state-dir",
                                  (dir_ / name).string(),
                                  "--status-file",
                                  (dir_ / name / "status.json").string()};
    for (const auto& a : NetworkArgs()) args.push_back(a);
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(args, dir_ / (name + ".out"));
  }

  nlohmann::json Status(const std::string& name) {
    std::ifstream in(dir_ / name / "status.json");
    std::stringstream text;
    text << in.rdbuf();
    // Not yet written (or half-replaced on a system without atomic rename): nothing known.
    nlohmann::json status = nlohmann::json::parse(text.str(), nullptr, false);
    return status.is_object() ? status : nlohmann::json::object();
  }
  // The status file's last outcome, "" before the first tick.
  std::string LastOutcome(const std::string& name) {
    const nlohmann::json outcome = Status(name)["last_outcome"];
    return outcome.is_string() ? outcome.get<std::string>() : "";
  }

  long Count(const std::string& sql) { return database_->admin().Query(sql).Field(0).ToInteger(); }
  long Pending(const std::string& table) {
    return Count("SELECT count(*) FROM " + table + " WHERE Response_Code = 0");
  }
  std::string Code(const std::string& where) {
    return database_->admin()
        .Query("SELECT Response_Code FROM SP WHERE " + where)
        .Field(0)
        .ToText();
  }

  // Waits up to `limit` for `done`.
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms))
      if (done()) return true;
    return done();
  }

  // How often each document number reached the sandbox, by path ("/api/bill", ...).
  std::map<std::string, int> Postings(const std::string& path, const char* key) {
    std::map<std::string, int> counts;
    for (const auto& request : sandbox_->Requests()) {
      if (request["path"] != path) continue;
      const auto body = nlohmann::json::parse(request["body"].get<std::string>(), nullptr, false);
      if (body.is_object() && body.contains(key)) ++counts[body[key].get<std::string>()];
    }
    return counts;
  }
};

// Two agents with separate state folders on one database: each bill is posted once, the
// second agent says why it waits, and takes over within seconds once the first one stops.
TEST_P(ExactlyOnceE2eTest, TwoAgentsOnOneDatabasePostEachBillOnce) {
  for (int voucher = 1; voucher <= 30; ++voucher)
    StageBill("INV-" + std::to_string(voucher), voucher);
  const std::vector<std::string> quick{"--connect-timeout", "1000", "--timeout", "3000"};
  auto a = StartAgent("a", quick);
  auto b = StartAgent("b", quick);
  ASSERT_TRUE(WaitUntil([&] { return Pending("SP") == 0; }, 60s)) << a->Output() << b->Output();
  const auto postings = Postings("/api/bill", "invoice_number");
  EXPECT_EQ(postings.size(), 30u);
  for (const auto& [invoice, times] : postings) EXPECT_EQ(times, 1) << invoice;
  EXPECT_EQ(Count("SELECT count(*) FROM SP WHERE Response_Code = 200"), 30);

  // The one that waits says so, in its log and in its status file.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Status("a").value("last_outcome", "") == "another_agent" ||
               Status("b").value("last_outcome", "") == "another_agent";
      },
      10s))
      << Status("a").dump() << Status("b").dump() << a->Output() << b->Output();
  const bool a_waits = Status("a").value("last_outcome", "") == "another_agent";
  // The holder is stopped; the waiter takes over.
  auto& holder = a_waits ? b : a;
  auto& waiter = a_waits ? a : b;
  const nlohmann::json status = Status(a_waits ? "a" : "b");
  EXPECT_THAT(status["other_agent"].get<std::string>(), HasSubstr("pid"));
  EXPECT_THAT(waiter->Output(), HasSubstr("another Dravo works on database"));
  EXPECT_THAT(holder->Output(), ::testing::Not(HasSubstr("another Dravo works on database")));

  EXPECT_EQ(holder->Stop(30s), 0) << holder->Output();
  const auto stopped = std::chrono::steady_clock::now();
  Unlock();
  StageBill("INV-31", 31);
  ASSERT_TRUE(WaitUntil([&] { return Pending("SP") == 0; }, 40s)) << waiter->Output();
  // A figure for the report (--gtest_output=xml), not a bound: the waiter looks once a second,
  // then waits out the holder's longest exchange (1 s + 3 s + 10 s).
  RecordProperty("takeover_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - stopped)
                                      .count()));
  EXPECT_THAT(waiter->Output(), HasSubstr("this agent works on it now"));
  EXPECT_EQ(Postings("/api/bill", "invoice_number")["INV-31"], 1);
  EXPECT_EQ(waiter->Stop(30s), 0) << waiter->Output();
}

// While the accounting program refuses writes to Master for several seconds, the working agent
// keeps its connection and its lock, and writes its answers back once the writes are allowed
// again: each document is posted once, the return holds the IRD's first answer (200) and its
// voucher is synchronised. The standby posts only after the working agent stops, and first
// waits out what the working agent could still have been exchanging with the IRD.
TEST_P(ExactlyOnceE2eTest, AStandbyWaitsItsTurnWhileWriteBacksAreRefused) {
  const std::vector<std::string> quick{"--connect-timeout", "1000", "--timeout", "3000"};
  StageBill("REF-1", 10);
  auto a = StartAgent("a", quick);
  ASSERT_TRUE(WaitUntil([&] { return Pending("SP") == 0; }, 30s)) << a->Output();
  auto b = StartAgent("b", quick);
  ASSERT_TRUE(WaitUntil([&] { return LastOutcome("b") == "another_agent"; }, 20s)) << b->Output();

  database_->BreakMaster();
  const auto broken = std::chrono::steady_clock::now();
  Unlock();
  StagedReturn row;
  row.Ref_Invoice_Number = "REF-1";
  row.credit_note_number = "CN-11";
  row.Voucher_No = 11;
  database_->InsertReturn(row);
  database_->InsertMaster(11);
  ASSERT_TRUE(WaitUntil(
      [&] { return Postings("/api/billreturn", "ref_invoice_number")["REF-1"] >= 1; }, 20s))
      << a->Output();
  std::this_thread::sleep_until(broken + 8s);
  EXPECT_EQ(Pending("SR"), 1) << "the write-back was refused";
  database_->RepairMaster();

  ASSERT_TRUE(WaitUntil(
      [&] {
        return Pending("SR") == 0 &&
               Count("SELECT Sync_With_IRD FROM Master WHERE Voucher_No = 11") == 1;
      },
      30s))
      << a->Output() << b->Output();
  EXPECT_EQ(database_->admin().Query("SELECT Response_Code FROM SR").Field(0).ToText(), "200");
  EXPECT_EQ(Postings("/api/billreturn", "ref_invoice_number"),
            (std::map<std::string, int>{{"REF-1", 1}}));
  std::this_thread::sleep_for(1500ms);  // the status file is written once a second
  EXPECT_EQ(Status("b").value("bills_posted", -1) + Status("b").value("returns_posted", -1), 0)
      << b->Output();
  EXPECT_THAT(a->Output(), HasSubstr("the database connection is kept"));
  EXPECT_THAT(a->Output(), ::testing::Not(HasSubstr("reconnecting")));

  // The working agent stops; the standby takes over, waits, then posts.
  EXPECT_EQ(a->Stop(30s), 0) << a->Output();
  const auto stopped = std::chrono::steady_clock::now();
  Unlock();
  StageBill("INV-3", 13);
  ASSERT_TRUE(WaitUntil([&] { return Pending("SP") == 0; }, 60s)) << b->Output();
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 14s) << "1 s + 3 s + 10 s of hand-over";
  EXPECT_EQ(Postings("/api/bill", "invoice_number"),
            (std::map<std::string, int>{{"REF-1", 1}, {"INV-3", 1}}));
  EXPECT_THAT(b->Output(), HasSubstr("over from"));
  EXPECT_THAT(b->Output(), HasSubstr("posting starts in 14 s"));
  EXPECT_EQ(b->Stop(30s), 0) << b->Output();
}

// The agent is killed while a return's posting is out (the IRD has it; its answer never
// came): the journal's intent says so at the restart, the return is posted again as the rules
// require, and its answer 101 lists it as in doubt, with both times, in dravo status and
// dravo report.
TEST_P(ExactlyOnceE2eTest, AKillDuringAnExchangeLeavesATraceAndTheReturnIsListedInDoubt) {
  StageBill("REF-1", 10);
  auto agent = StartAgent("a");
  ASSERT_TRUE(WaitUntil([&] { return Pending("SP") == 0; }, 30s)) << agent->Output();
  // The next posting reaches the IRD (it is judged and remembered), but no answer comes back.
  sandbox_->SetFault(
      {{"fault", "hang"}, {"fault_count", 1}, {"hang_ms", 20000}, {"record_faulted", true}});
  Unlock();
  StagedReturn row;
  row.Ref_Invoice_Number = "REF-1";
  row.credit_note_number = "CN-11";
  row.Voucher_No = 11;
  database_->InsertReturn(row);
  database_->InsertMaster(11);
  ASSERT_TRUE(WaitUntil(
      [&] { return Postings("/api/billreturn", "ref_invoice_number")["REF-1"] >= 1; }, 20s))
      << agent->Output();
  agent->Signal(SIGKILL);
  agent->WaitFor(10s);

  auto again = StartAgent("a");
  ASSERT_TRUE(WaitUntil([&] { return Pending("SR") == 0; }, 30s)) << again->Output();
  EXPECT_EQ(Postings("/api/billreturn", "ref_invoice_number")["REF-1"], 2);
  EXPECT_EQ(database_->admin().Query("SELECT Response_Code FROM SR").Field(0).ToText(), "101");
  EXPECT_EQ(again->Stop(30s), 0);
  EXPECT_THAT(again->Output(), HasSubstr("the agent stopped before an answer was recorded"));
  EXPECT_THAT(again->Output(), HasSubstr("SR CN-11 of bill REF-1 (voucher 11): in doubt"));

  for (const char* command : {"status", "report"}) {
    const CommandResult result =
        RunCommand({BuiltBinary("dravo").string(), command, "--settings", settings_.string(),
                    "--state-dir", (dir_ / "a").string(), "--json"});
    ASSERT_EQ(result.exit_code == 0 || result.exit_code == 1, true) << result.output;
    const auto json =
        nlohmann::json::parse(result.output.substr(result.output.find('{')), nullptr, false);
    ASSERT_TRUE(json.is_object()) << command << ": " << result.output;
    ASSERT_EQ(json["in_doubt"].size(), 1u) << command << ": " << result.output;
    EXPECT_EQ(json["in_doubt"][0]["number"], "REF-1") << command;
    EXPECT_EQ(json["in_doubt"][0]["voucher"], 11) << command;
  }
}

// A bill without a client time, answered 200: posted once, recorded 200 with IsRealTime 0 and
// its voucher synchronised, and the next bill follows at once.
TEST_P(ExactlyOnceE2eTest, ABillWithoutAClientTimeIsPostedOnceAndTheNextFollows) {
  StageBill("INV-1", 1, /*client_time=*/false);
  StageBill("INV-2", 2);
  // The sandbox would call a bill without its time invalid (104); the IRD may not.
  sandbox_->SetFault({{"code", "200"}, {"code_count", 1}});
  auto agent = StartAgent("a");
  ASSERT_TRUE(WaitUntil([&] { return Pending("SP") == 0; }, 30s)) << agent->Output();
  EXPECT_EQ(Postings("/api/bill", "invoice_number"),
            (std::map<std::string, int>{{"INV-1", 1}, {"INV-2", 1}}));
  EXPECT_EQ(Code("Invoice_Number = 'INV-1'"), "200");
  EXPECT_EQ(Count("SELECT count(*) FROM SP WHERE Invoice_Number = 'INV-1' AND IsRealTime = " +
                  std::string(GetParam() == TestTarget::Sqlite ? "0" : "false")),
            1);
  EXPECT_EQ(Count("SELECT Sync_With_IRD FROM Master WHERE Voucher_No = 1"), 1);
  EXPECT_EQ(agent->Stop(30s), 0);
  EXPECT_THAT(agent->Output(), HasSubstr("SP INV-1 (voucher 1) was accepted, but"));
  EXPECT_THAT(agent->Output(), HasSubstr("IsRealTime is written as 0"));
}

// Two returns of one bill: each credit note posted once, with its own body, each row keeps its
// own 200. Then a gateway's "502 Bad Gateway", and an error page "404 page not found", leave a
// bill pending, and it is accepted once the IRD answers.
TEST_P(ExactlyOnceE2eTest, TwoReturnsOfOneBillAndAGatewayErrorPage) {
  StageBill("REF-1", 10);
  for (int voucher : {11, 12}) {
    StagedReturn row;
    row.Ref_Invoice_Number = "REF-1";
    row.credit_note_number = "CN-" + std::to_string(voucher);
    row.Voucher_No = voucher;
    database_->InsertReturn(row);
    database_->InsertMaster(voucher);
  }
  auto agent = StartAgent("a");
  ASSERT_TRUE(WaitUntil([&] { return Pending("SP") + Pending("SR") == 0; }, 30s))
      << agent->Output();
  EXPECT_EQ(Postings("/api/billreturn", "credit_note_number"),
            (std::map<std::string, int>{{"CN-11", 1}, {"CN-12", 1}}));
  EXPECT_EQ(Count("SELECT count(*) FROM SR WHERE Response_Code = 200"), 2);

  sandbox_->SetFault({{"fault", "http502"}, {"fault_count", 2}});
  Unlock();
  StageBill("INV-9", 9);
  ASSERT_TRUE(
      WaitUntil([&] { return Postings("/api/bill", "invoice_number")["INV-9"] >= 1; }, 10s));
  EXPECT_EQ(Pending("SP"), 1) << "a gateway's page is no answer";
  ASSERT_TRUE(WaitUntil([&] { return Pending("SP") == 0; }, 30s)) << agent->Output();
  EXPECT_EQ(Code("Invoice_Number = 'INV-9'"), "200");
  EXPECT_EQ(Postings("/api/bill", "invoice_number")["INV-9"], 3);  // two 502s, then accepted

  // An error page whose text begins with digits is no answer either, whatever its status.
  sandbox_->SetFault({{"code", "404 page not found"}, {"code_count", 2}});
  Unlock();
  StageBill("INV-8", 8);
  ASSERT_TRUE(
      WaitUntil([&] { return Postings("/api/bill", "invoice_number")["INV-8"] >= 1; }, 10s));
  EXPECT_EQ(Pending("SP"), 1) << "an error page is no answer";
  ASSERT_TRUE(WaitUntil([&] { return Pending("SP") == 0; }, 30s)) << agent->Output();
  EXPECT_EQ(Code("Invoice_Number = 'INV-8'"), "200");
  EXPECT_EQ(Postings("/api/bill", "invoice_number")["INV-8"], 3);
  EXPECT_EQ(agent->Stop(30s), 0);
  EXPECT_THAT(agent->Output(), HasSubstr("HTTP 502, no answer; it stays pending"));
  EXPECT_THAT(agent->Output(), HasSubstr("the body begins \"404 page not found\""));
}

// A journal entry gone stale (its row was written meanwhile) is dropped, not written, and a
// retry of that row is posted afresh instead of being undone with the old code.
TEST_P(ExactlyOnceE2eTest, AStaleJournalEntryDoesNotUndoARetry) {
  StageBill("INV-1", 1);
  database_->admin().Execute("UPDATE SP SET Response_Code = 105 WHERE Invoice_Number = 'INV-1'");
  std::filesystem::create_directories(dir_ / "a");
  {
    auto file = platform::OpenDurableFile(dir_ / "a" / "dravo-answers.journal");
    ird::AnswerJournal journal(*file);
    const SettingsValues s = database_->settings();
    journal.Record({0, s.server + "/" + s.database + "/" + kStagedUser, "SP", "INV-1", 1, "105",
                    false, 0, "2023-05-01T10:20:38", "INV-1", false});
  }
  auto agent = StartAgent("a");
  ASSERT_TRUE(WaitUntil(
      [&] { return agent->Output().find("is no longer pending") != std::string::npos; }, 20s))
      << agent->Output();
  const CommandResult retry = RunCommand(
      {BuiltBinary("dravo").string(), "retry", "--settings", settings_.string(), "--code", "105"});
  ASSERT_EQ(retry.exit_code, 0) << retry.output;
  ASSERT_TRUE(WaitUntil([&] { return Code("Invoice_Number = 'INV-1'") == "200"; }, 20s))
      << agent->Output();
  EXPECT_EQ(Postings("/api/bill", "invoice_number")["INV-1"], 1);
  EXPECT_EQ(agent->Stop(30s), 0);
}

// Numbers repeat: invoice numbers start again each fiscal year, and a bill has several credit
// notes. Last year's SI-1 was accepted long ago and this year's SI-1 waits; CN-1 of SI-5 was
// accepted and CN-2 of SI-5 waits. Each pending row is posted once with its own body and holds
// its own answer; the accepted rows keep their 200.
TEST_P(ExactlyOnceE2eTest, RepeatedNumbersAreEachPostedAndAnsweredAsTheirOwnRow) {
  const auto bill = [&](const char* number, int voucher, const char* year, const char* date,
                        const char* total, const char* taxable, const char* vat, const char* code) {
    StagedBill row;
    row.Invoice_Number = number;
    row.Voucher_No = voucher;
    row.fiscal_year = year;
    row.invoice_date = date;
    row.total_sales = total;
    row.taxable_sales_vat = taxable;
    row.vat = vat;
    row.Response_Code = code;
    database_->InsertBill(row);
    database_->InsertMaster(voucher, std::string(code) == "200" ? 1 : 0);
  };
  const auto credit_note = [&](const char* note, int voucher, const char* total, const char* code) {
    StagedReturn row;
    row.Ref_Invoice_Number = "SI-5";
    row.credit_note_number = note;
    row.Voucher_No = voucher;
    row.fiscal_year = "2081/082";
    row.credit_note_date = "2081/06/02";
    row.total_sales = total;
    row.Response_Code = code;
    database_->InsertReturn(row);
    database_->InsertMaster(voucher, std::string(code) == "200" ? 1 : 0);
  };
  bill("SI-5", 1, "2081/082", "2081/06/01", "565.00", "500.00", "65.00", "0");
  bill("SI-1", 2, "2080/081", "2080/05/20", "113.00", "100.00", "13.00", "200");
  bill("SI-1", 3, "2081/082", "2081/05/20", "226.00", "200.00", "26.00", "0");
  credit_note("CN-1", 4, "113.00", "200");
  credit_note("CN-2", 5, "226.00", "0");

  auto agent = StartAgent("a");
  ASSERT_TRUE(WaitUntil([&] { return Pending("SP") + Pending("SR") == 0; }, 30s))
      << agent->Output();
  EXPECT_EQ(Postings("/api/bill", "invoice_number"),
            (std::map<std::string, int>{{"SI-1", 1}, {"SI-5", 1}}));
  EXPECT_EQ(Postings("/api/billreturn", "credit_note_number"),
            (std::map<std::string, int>{{"CN-2", 1}}));
  for (const auto& request : sandbox_->Requests()) {
    const auto body = nlohmann::json::parse(request["body"].get<std::string>(), nullptr, false);
    if (body.value("invoice_number", "") == "SI-1") {
      EXPECT_EQ(body["fiscal_year"], "2081.082") << "this year's body";
      EXPECT_THAT(body["total_sales"].get<std::string>(), ::testing::StartsWith("226"));
    }
    if (body.value("credit_note_number", "") == "CN-2") {
      EXPECT_THAT(body["total_sales"].get<std::string>(), ::testing::StartsWith("226"));
    }
  }
  // Each row holds its own answer; the accepted ones keep theirs, every voucher synchronised.
  EXPECT_EQ(Count("SELECT count(*) FROM SP WHERE Invoice_Number = 'SI-1' AND Voucher_No = 2 AND "
                  "Response_Code = 200"),
            1);
  EXPECT_EQ(Count("SELECT count(*) FROM SP WHERE Response_Code = 200"), 3);
  EXPECT_EQ(Count("SELECT count(*) FROM SR WHERE Response_Code = 200"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM Master WHERE Sync_With_IRD = 1"), 5);
  EXPECT_EQ(agent->Stop(30s), 0);
  EXPECT_THAT(agent->Output(), HasSubstr("posted SR CN-2 of bill SI-5 (voucher 5): response code "
                                         "200, accepted"));
  EXPECT_THAT(agent->Output(), HasSubstr("posted SP SI-1 (voucher 3): response code 200"));
}

// An answer journaled by the previous version (an "A" line, by number) whose write-back did not
// happen is written back to its row after the upgrade, and the bill is not posted again.
TEST_P(ExactlyOnceE2eTest, AnAnswerJournaledByThePreviousVersionIsWrittenBack) {
  StageBill("INV-1", 1);
  std::filesystem::create_directories(dir_ / "a");
  {
    const SettingsValues s = database_->settings();
    const std::string body = "A\t1\t" + s.server + "/" + s.database + "/" + kStagedUser +
                             "\tSP\tINV-1\t1\t200\t1\t1\t2023-05-01T10:20:38";
    std::uint64_t hash = 14695981039346656037ull;  // the line's checksum (FNV-1a, 64 bits)
    for (unsigned char c : body) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    char checksum[17];
    std::snprintf(checksum, sizeof checksum, "%016llx", static_cast<unsigned long long>(hash));
    std::ofstream(dir_ / "a" / "dravo-answers.journal", std::ios::binary)
        << body << '\t' << checksum << '\n';
  }
  auto agent = StartAgent("a");
  ASSERT_TRUE(WaitUntil([&] { return Pending("SP") == 0; }, 30s)) << agent->Output();
  EXPECT_EQ(Code("Invoice_Number = 'INV-1'"), "200");
  EXPECT_EQ(Count("SELECT Sync_With_IRD FROM Master WHERE Voucher_No = 1"), 1);
  EXPECT_THAT(Postings("/api/bill", "invoice_number"), ::testing::IsEmpty());
  EXPECT_EQ(agent->Stop(30s), 0);
  EXPECT_THAT(agent->Output(), HasSubstr("wrote back the answer 200 recorded at"));
}

INSTANTIATE_TEST_SUITE_P(Databases, ExactlyOnceE2eTest,
                         ::testing::Values(TestTarget::PostgreSql, TestTarget::Sqlite), TargetName);

// A headless agent whose journal cannot be on disk does not run; it names the folder.
TEST(JournalOnDiskE2eTest, AHeadlessAgentWithoutItsJournalOnDiskExitsTwo) {
  const auto dir = MakeTempDir("dravo-nojournal");
  // The journal's name is taken by a folder: the file cannot be opened (running as root,
  // rights alone would not stop it).
  std::filesystem::create_directories(dir / "state" / "dravo-answers.journal");
  ChildProcess dravo({BuiltBinary("dravo").string(), "--headless", "--settings",
                      (dir / "Settings.kbx").string(), "--state-dir", (dir / "state").string()},
                     dir / "out.txt");
  ASSERT_EQ(dravo.WaitFor(30s), 2) << dravo.Output();
  EXPECT_THAT(dravo.Output(), HasSubstr("cannot be kept on disk in " + (dir / "state").string()));
  EXPECT_THAT(dravo.Output(), HasSubstr("--state-dir"));
}

}  // namespace
}  // namespace dravo::testing
