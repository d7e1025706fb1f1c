// The uploads end to end: staged rows in real PostgreSQL and SQLite through their ODBC
// drivers, posted by the real client to the sandbox on loopback, answers written back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_error.h"
#include "db/odbc_connection.h"
#include "db/quillet_dao.h"
#include "ird/dazirid_irirodav_dao.h"
#include "base/error.h"
#include "platform/http_transport.h"
#include "support/doubles/connection_wrapper.h"
#include "support/doubles/platform_doubles.h"
#include "support/services/sandbox_process.h"
#include "support/services/tcp_proxy.h"
#include "support/services/test_databases.h"
#include "support/doubles/test_env.h"

namespace dravo::ird {
namespace {

using testing::kSandboxPan;
using testing::kSandboxPassword;
using testing::kSandboxUser;
using testing::SandboxProcess;
using testing::StagedBill;
using testing::StagedReturn;

template <typename Row>
Row OfSandboxAccount(Row row) {
  row.UserName = kSandboxUser;
  row.Password = kSandboxPassword;
  row.seller_pan = kSandboxPan;
  return row;
}

class IrdUploadTest : public testing::AccountingDatabaseTest {
 protected:
  void SetUp() override {
    AccountingDatabaseTest::SetUp();
    if (IsSkipped()) return;
    sandbox_ = std::make_unique<SandboxProcess>();
    api_ = std::make_unique<DAZIridIrirodavApi>(*transport_, sandbox_->BaseUrl());
    dao_.ConDatabase = database().Connect();
    dao_.StrURLUser = kSandboxUser;  // the account the agent loaded
    dao_.StrURLPassword = kSandboxPassword;
    journal_path_ = testing::MakeTempDir("dravo-journal") / "answers.journal";
    Restart();
  }

  // What a restart of the agent starts from: the journal as it is on disk.
  void Restart() {
    uploads_.reset();
    journal_.reset();
    journal_file_.reset();
    journal_file_ = platform::OpenDurableFile(journal_path_);
    journal_ = std::make_unique<AnswerJournal>(*journal_file_);
    uploads_ = std::make_unique<DAZIridIrirodavDao>(dao_, *api_, clock_, *journal_);
  }

  StagedBill Bill(const std::string& number, std::int32_t voucher) {
    StagedBill bill = OfSandboxAccount(StagedBill{});
    bill.Invoice_Number = number;
    bill.Voucher_No = voucher;
    return bill;
  }
  StagedReturn Return(const std::string& reference, const std::string& credit_note,
                      std::int32_t voucher) {
    StagedReturn ret = OfSandboxAccount(StagedReturn{});
    ret.Ref_Invoice_Number = reference;
    ret.credit_note_number = credit_note;
    ret.Voucher_No = voucher;
    return ret;
  }
  void LockAll() {
    for (const char* table : {"SP", "SR", "Master"}) dao_.LockTable(table);
  }
  // Whether every table is locked, asked on a connection of its own.
  bool AllLocked() {
    db::QuilletDao observer;
    observer.ConDatabase = database().Connect();
    return observer.TriggerExists("SP") && observer.TriggerExists("SR") &&
           observer.TriggerExists("Master");
  }
  // Response_Code and IsRealTime of every row with that number, as text, in voucher order.
  std::vector<std::string> Outcomes(const std::string& table, const std::string& key_column,
                                    const std::string& number) {
    RecordSet rs = database().admin().Query("SELECT Response_Code, IsRealTime FROM " + table +
                                                " WHERE " + key_column + " = ? ORDER BY Voucher_No",
                                            {Value::Text(number)});
    std::vector<std::string> out;
    for (; !rs.Eof(); rs.MoveNext())
      out.push_back(NumberText(rs.Field(0)) + "/" + std::to_string(rs.Field(1).ToInteger()));
    return out;
  }
  // Sync_With_IRD and Is_RealTime of a voucher, as "s/r".
  std::string MasterOutcome(std::int32_t voucher) {
    RecordSet rs = database().admin().Query(
        "SELECT Sync_With_IRD, Is_RealTime FROM Master WHERE Voucher_No = ?",
        {Value::Integer(voucher)});
    return std::to_string(rs.Field(0).ToInteger()) + "/" + std::to_string(rs.Field(1).ToInteger());
  }
  static std::string NumberText(const Value& v) {
    std::string text = v.ToText();
    // "200", "200.0" and "200.00" are the same code whatever the column's scale.
    if (text.find('.') != std::string::npos) {
      text.erase(text.find_last_not_of('0') + 1);
      if (text.back() == '.') text.pop_back();
    }
    return text;
  }

  std::unique_ptr<platform::HttpTransport> transport_ = platform::MakeHttpTransport();
  testing::FakeClock clock_;  // 8 s after the staged rows' client time
  std::filesystem::path journal_path_;
  std::unique_ptr<platform::DurableFile> journal_file_;
  std::unique_ptr<AnswerJournal> journal_;
  db::QuilletDao dao_;
  std::unique_ptr<SandboxProcess> sandbox_;
  std::unique_ptr<DAZIridIrirodavApi> api_;
  std::unique_ptr<DAZIridIrirodavDao> uploads_;
};

// Amounts in their shortest exact text: the staged 1130.50 and 0.00 go out as 1130.5 and 0.
const char kBillBody[] =
    R"({"username":"sandbox-user","password":"sandbox:pass","seller_pan":"600000001",)"
    R"("Buyer_pan":"987654321","fiscal_year":"2079.080","buyer_name":"Sagarmatha Traders",)"
    R"("invoice_number":"INV-1","invoice_date":"2079.05.20","total_sales":"1130.5",)"
    R"("taxable_sales_vat":"1000.44","vat":"130.06","excisable_amount":"0","excise":"0",)"
    R"("taxable_sales_hst":"0","hst":"0","amount_for_esf":"0","esf":"0",)"
    R"("export_sales":"0","tax_exempted_sales":"0","isrealtime":false,)"
    R"("datetimeClient":"2023-05-01T10:20:30"})";

const char kReturnBody[] =
    R"({"username":"sandbox-user","password":"sandbox:pass","seller_pan":"600000001",)"
    R"("buyer_pan":"987654321","fiscal_year":"2079.080","buyer_name":"Sagarmatha Traders",)"
    R"("ref_invoice_number":"INV-1","credit_note_number":"CN-1","credit_note_date":"2079.05.21",)"
    R"("reason_for_return":"Damaged goods","total_sales":"1130.5","taxable_sales_vat":"1000.44",)"
    R"("vat":"130.06","excisable_amount":"0","excise":"0","taxable_sales_hst":"0",)"
    R"("hst":"0","amount_for_esf":"0","esf":"0","export_sales":"0",)"
    R"("tax_exempted_sales":"0","isrealtime":false,"datetimeClient":"2023-05-01T10:20:30"})";

TEST_P(IrdUploadTest, AcceptedBillIsWrittenBackWithItsVoucher) {
  database().InsertBill(Bill("INV-1", 42));
  database().InsertMaster(42);
  database().InsertMaster(43);
  LockAll();

  uploads_->UploadBill("INV-1", 42);

  auto requests = sandbox_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/bill");
  EXPECT_EQ(requests[0]["body"], kBillBody);
  EXPECT_EQ(requests[0]["code"], 200);
  EXPECT_THAT(Outcomes("SP", "Invoice_Number", "INV-1"), ::testing::ElementsAre("200/1"));
  EXPECT_EQ(MasterOutcome(42), "1/1");
  EXPECT_EQ(MasterOutcome(43), "0/0");
  EXPECT_TRUE(AllLocked());
}

// The same bill staged again under another voucher: the IRD holds it and answers 101, which
// counts as accepted for that row; the first row keeps its 200. A row already answered is
// not posted again.
TEST_P(IrdUploadTest, BillPostedAgainIsAnswered101AndStillAccepted) {
  database().InsertBill(Bill("INV-1", 42));
  database().InsertBill(Bill("INV-1", 43));
  database().InsertMaster(42);
  database().InsertMaster(43);
  LockAll();
  uploads_->UploadBill("INV-1", 42);
  uploads_->UploadBill("INV-1", 42);      // answered already: not posted again
  clock_.now = {2023, 5, 1, 10, 20, 45};  // 15 seconds: no longer real time
  uploads_->UploadBill("INV-1", 43);
  ASSERT_EQ(sandbox_->Requests().size(), 2u);
  EXPECT_EQ(sandbox_->Requests()[1]["code"], 101);
  EXPECT_THAT(Outcomes("SP", "Invoice_Number", "INV-1"), ::testing::ElementsAre("200/1", "101/0"));
  EXPECT_EQ(MasterOutcome(42), "1/1");
  EXPECT_EQ(MasterOutcome(43), "1/0");
  EXPECT_TRUE(AllLocked());
}

TEST_P(IrdUploadTest, RealTimeFlagFollowsTheClock) {
  database().InsertBill(Bill("INV-1", 1));
  database().InsertBill(Bill("INV-2", 2));
  database().InsertMaster(1);
  database().InsertMaster(2);
  LockAll();
  clock_.now = {2023, 5, 1, 10, 20, 41};  // 11 seconds late
  uploads_->UploadBill("INV-1", 1);
  clock_.now = {2023, 5, 2, 10, 20, 30};  // the next day
  uploads_->UploadBill("INV-2", 2);
  EXPECT_THAT(Outcomes("SP", "Invoice_Number", "INV-1"), ::testing::ElementsAre("200/0"));
  EXPECT_THAT(Outcomes("SP", "Invoice_Number", "INV-2"), ::testing::ElementsAre("200/0"));
  EXPECT_EQ(MasterOutcome(1), "1/0");
  EXPECT_EQ(MasterOutcome(2), "1/0");
}

TEST_P(IrdUploadTest, NumbersWithQuotesAreBoundNotPasted) {
  const std::string number = "O'Neil-1'; DELETE FROM SP; --";
  database().InsertBill(Bill(number, 3));
  database().InsertBill(Bill("INV-2", 4));
  database().InsertMaster(3);
  LockAll();
  uploads_->UploadBill(number, 3);
  EXPECT_THAT(Outcomes("SP", "Invoice_Number", number), ::testing::ElementsAre("200/1"));
  EXPECT_THAT(Outcomes("SP", "Invoice_Number", "INV-2"), ::testing::ElementsAre("0/0"));
}

TEST_P(IrdUploadTest, RejectedBillGetsOnlyItsCode) {
  StagedBill stranger = Bill("INV-1", 7);
  stranger.Password = "wrong";
  database().InsertBill(stranger);
  database().InsertMaster(7);
  LockAll();
  dao_.StrURLPassword = "wrong";  // the account loaded is one the IRD does not know
  uploads_->UploadBill("INV-1", 7);
  EXPECT_THAT(Outcomes("SP", "Invoice_Number", "INV-1"), ::testing::ElementsAre("100/0"));
  EXPECT_EQ(MasterOutcome(7), "0/0");
  EXPECT_TRUE(AllLocked());
}

TEST_P(IrdUploadTest, UnreadableAnswerKeepsTheBillPending) {
  database().InsertBill(Bill("INV-1", 7));
  database().InsertMaster(7);
  LockAll();
  sandbox_->SetFault({{"fault", "garbage"}, {"fault_count", 1}});
  uploads_->UploadBill("INV-1", 7);
  EXPECT_THAT(Outcomes("SP", "Invoice_Number", "INV-1"), ::testing::ElementsAre("0/0"));
  EXPECT_EQ(MasterOutcome(7), "0/0");
  EXPECT_TRUE(AllLocked());
}

TEST_P(IrdUploadTest, NoRowNoPost) {
  LockAll();
  uploads_->UploadBill("INV-404", 1);
  uploads_->UploadBillReturn("INV-404", 1);
  EXPECT_TRUE(sandbox_->Requests().empty());
}

// Invoice numbers start again each fiscal year: each row with the number is posted with its own
// body and holds its own answer. Two pending rows with one number and one voucher cannot be
// told apart: neither is posted.
TEST_P(IrdUploadTest, SeveralBillsWithOneNumberEachGetTheirOwnAnswer) {
  StagedBill last_year = Bill("INV-1", 1);
  last_year.fiscal_year = "2078/079";
  last_year.invoice_date = "2078/05/20";
  database().InsertBill(last_year);
  database().InsertBill(Bill("INV-1", 2));
  database().InsertBill(Bill("INV-7", 7));
  database().InsertBill(Bill("INV-7", 7));
  for (int voucher : {1, 2, 7}) database().InsertMaster(voucher);
  LockAll();
  uploads_->UploadBill("INV-1", 2);
  ASSERT_EQ(sandbox_->Requests().size(), 1u);
  EXPECT_EQ(sandbox_->Requests()[0]["body"], kBillBody);  // this year's, fiscal year 2079.080
  EXPECT_THAT(Outcomes("SP", "Invoice_Number", "INV-1"), ::testing::ElementsAre("0/0", "200/1"));
  EXPECT_EQ(MasterOutcome(1), "0/0");
  uploads_->UploadBill("INV-1", 1);
  ASSERT_EQ(sandbox_->Requests().size(), 2u);
  EXPECT_EQ(sandbox_->Requests()[1]["code"], 200) << "another fiscal year: another document";
  EXPECT_THAT(Outcomes("SP", "Invoice_Number", "INV-1"), ::testing::ElementsAre("200/1", "200/1"));

  uploads_->UploadBill("INV-7", 7);
  EXPECT_EQ(sandbox_->Requests().size(), 2u);
  EXPECT_THAT(Outcomes("SP", "Invoice_Number", "INV-7"), ::testing::ElementsAre("0/0", "0/0"));
  EXPECT_EQ(MasterOutcome(7), "0/0");
  EXPECT_TRUE(AllLocked());
}

// Two credit notes of one bill: each is posted with its own body and holds its own answer.
TEST_P(IrdUploadTest, EachCreditNoteOfABillIsPostedAsItself) {
  database().InsertBill(Bill("INV-1", 1));
  database().InsertReturn(Return("INV-1", "CN-1", 5));
  database().InsertReturn(Return("INV-1", "CN-2", 6));
  for (int voucher : {1, 5, 6}) database().InsertMaster(voucher);
  LockAll();
  uploads_->UploadBill("INV-1", 1);  // the sandbox knows a return only for a bill it accepted

  clock_.now = {2023, 5, 1, 10, 20, 37};  // 7 seconds: past the returns' 6
  uploads_->UploadBillReturn("INV-1", 5);
  auto requests = sandbox_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["path"], "/api/billreturn");
  EXPECT_EQ(requests[1]["body"], kReturnBody);
  EXPECT_THAT(Outcomes("SR", "Ref_Invoice_Number", "INV-1"),
              ::testing::ElementsAre("200/0", "0/0"));
  EXPECT_EQ(MasterOutcome(5), "1/0");
  EXPECT_EQ(MasterOutcome(6), "0/0");

  uploads_->UploadBillReturn("INV-1", 6);
  requests = sandbox_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["code"], 200);
  EXPECT_THAT(requests[2]["body"].get<std::string>(),
              ::testing::HasSubstr(R"("credit_note_number":"CN-2")"));
  EXPECT_THAT(Outcomes("SR", "Ref_Invoice_Number", "INV-1"),
              ::testing::ElementsAre("200/0", "200/0"));
  EXPECT_EQ(MasterOutcome(6), "1/0");
  EXPECT_TRUE(AllLocked());
}

TEST_P(IrdUploadTest, ReturnAcceptedWithinSixSecondsIsRealTime) {
  database().InsertReturn(Return("INV-9", "CN-9", 9));
  database().InsertMaster(9);
  LockAll();
  sandbox_->SetFault({{"code", 200}, {"code_count", 1}});
  clock_.now = {2023, 5, 1, 10, 20, 35};  // 5 seconds
  uploads_->UploadBillReturn("INV-9", 9);
  EXPECT_THAT(Outcomes("SR", "Ref_Invoice_Number", "INV-9"), ::testing::ElementsAre("200/1"));
  EXPECT_EQ(MasterOutcome(9), "1/1");
}

TEST_P(IrdUploadTest, FailureDuringTheWriteBackLeavesTablesLockedAndTheRowPending) {
  database().InsertBill(Bill("INV-1", 42));
  database().InsertMaster(42);
  LockAll();
  // Fail at each statement of the write-back in turn, until one runs through.
  bool completed = false;
  int failures = 0;
  for (int fail_at = 0; fail_at < 40 && !completed; ++fail_at) {
    SCOPED_TRACE("failing statement " + std::to_string(fail_at));
    sandbox_->Reset();  // so that the bill is accepted again (not 101)
    dao_.ConDatabase = std::make_unique<testing::FailingConnection>(database().Connect(), fail_at);
    try {
      uploads_->UploadBill("INV-1", 42);
      completed = true;
    } catch (const Error&) {
      ++failures;
      EXPECT_THAT(Outcomes("SP", "Invoice_Number", "INV-1"), ::testing::ElementsAre("0/0"));
      EXPECT_EQ(MasterOutcome(42), "0/0");
      EXPECT_TRUE(AllLocked());
    }
  }
  ASSERT_TRUE(completed);
  EXPECT_GE(failures, 6);  // at least the two unlocks, two updates and two locks
  EXPECT_THAT(Outcomes("SP", "Invoice_Number", "INV-1"), ::testing::ElementsAre("200/1"));
  EXPECT_EQ(MasterOutcome(42), "1/1");
  EXPECT_TRUE(AllLocked());
}

// A return's code with a fraction is none of the IRD's codes: no answer, the return waits.
TEST_P(IrdUploadTest, AFractionalReturnCodeIsNoAnswer) {
  database().InsertReturn(Return("INV-9", "CN-9", 9));
  database().InsertMaster(9);
  LockAll();
  sandbox_->SetFault({{"code", " 200.5 OK"}, {"code_count", 1}});
  uploads_->UploadBillReturn("INV-9", 9);
  EXPECT_TRUE(uploads_->WaitingForIrd());
  EXPECT_THAT(Outcomes("SR", "Ref_Invoice_Number", "INV-9"), ::testing::ElementsAre("0/0"));
  EXPECT_EQ(MasterOutcome(9), "0/0");
  EXPECT_TRUE(AllLocked());
}

// The IRD answered, then the accounting system's trigger on Master failed every write-back for
// a while, and the agent was restarted meanwhile: each document is posted once, and once the
// trigger is gone the database holds the IRD's first answer (a return stays 200, never the 101
// a second posting would get).
TEST_P(IrdUploadTest, AFailingWriteBackNeverPostsTheDocumentAgain) {
  database().InsertBill(Bill("INV-1", 42));
  database().InsertReturn(Return("INV-1", "CN-1", 57));
  database().InsertMaster(42);
  database().InsertMaster(57);
  LockAll();
  database().BreakMaster();
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_THROW(uploads_->UploadBill("INV-1", 42), Error);
    EXPECT_THROW(uploads_->UploadBillReturn("INV-1", 57), Error);
    dao_.ConDatabase = database().Connect();  // the cycle reconnects after a failure
  }
  Restart();
  EXPECT_EQ(uploads_->ReplayJournal(), 0);  // each failure logged; both answers kept
  EXPECT_TRUE(uploads_->HasJournaledAnswers());
  EXPECT_EQ(Outcomes("SP", "Invoice_Number", "INV-1"), (std::vector<std::string>{"0/0"}));
  EXPECT_TRUE(AllLocked());

  database().RepairMaster();
  Restart();
  EXPECT_EQ(uploads_->ReplayJournal(), 2);
  EXPECT_EQ(sandbox_->Requests().size(), 2u);  // the bill and the return, once each
  EXPECT_EQ(Outcomes("SP", "Invoice_Number", "INV-1"), (std::vector<std::string>{"200/1"}));
  EXPECT_EQ(Outcomes("SR", "Ref_Invoice_Number", "INV-1"), (std::vector<std::string>{"200/0"}));
  EXPECT_EQ(MasterOutcome(57), "1/0");
  EXPECT_EQ(MasterOutcome(42), "1/1");
  EXPECT_TRUE(AllLocked());
}

// The interface answers some invalid requests with HTTP 400 and {"message":"104"}: the row is
// recorded as 104 and the next bill goes out.
TEST_P(IrdUploadTest, AJsonAnswerToAnInvalidBillIsRecordedAsItsCode) {
  sandbox_ = std::make_unique<SandboxProcess>(
      testing::SandboxOptions{.extra_args = {"--invalid-as-json"}});
  api_ = std::make_unique<DAZIridIrirodavApi>(*transport_, sandbox_->BaseUrl());
  Restart();
  StagedBill invalid = Bill("BAD-1", 1);
  invalid.fiscal_year = std::nullopt;  // null: an invalid model
  database().InsertBill(invalid);
  database().InsertBill(Bill("GOOD-2", 2));
  uploads_->UploadBill("BAD-1", 1);
  uploads_->UploadBill("GOOD-2", 2);
  EXPECT_EQ(Outcomes("SP", "Invoice_Number", "BAD-1"), (std::vector<std::string>{"104/0"}));
  EXPECT_EQ(Outcomes("SP", "Invoice_Number", "GOOD-2"), (std::vector<std::string>{"200/1"}));
  EXPECT_EQ(sandbox_->Requests()[0]["status"], 400);
  EXPECT_FALSE(uploads_->WaitingForIrd());
}

// An amount held with four decimal places (as SQL Server money keeps it) goes out in its
// shortest exact form, which the interface's model takes.
TEST_P(IrdUploadTest, AmountsGoOutWithoutTrailingZeros) {
  if (database().dialect() == db::Dialect::PostgreSql)
    database().admin().Execute("ALTER TABLE SP ALTER COLUMN total_sales TYPE numeric(18,4)");
  StagedBill bill = Bill("INV-4", 4);
  bill.total_sales = "1130.5000";
  bill.vat = "0.00";
  database().InsertBill(bill);
  uploads_->UploadBill("INV-4", 4);
  const auto body = nlohmann::json::parse(sandbox_->Requests()[0]["body"].get<std::string>());
  EXPECT_EQ(body["total_sales"], "1130.5");
  EXPECT_EQ(body["vat"], "0");
  EXPECT_EQ(Outcomes("SP", "Invoice_Number", "INV-4"), (std::vector<std::string>{"200/1"}));
}

// A report of the accounting program keeps a read transaction open on SP. The agent's
// write-back gives up the table lock after its lock wait instead of queueing every till behind
// it, keeps the answer journaled and goes on posting; once the report ends, everything is
// written back with the real-time flag worked out when each answer came, and nothing is posted
// twice.
class ReportHoldsSp : public IrdUploadTest {
 protected:
  void SetUp() override {
    IrdUploadTest::SetUp();
    if (IsSkipped()) return;
    auto bounded = std::make_unique<db::OdbcConnection>(db::ConnectionLimits{
        .login_timeout_seconds = 15, .statement_timeout_seconds = 30, .lock_wait_ms = 200});
    bounded->Open(database().connection_string());
    dao_.ConDatabase = std::move(bounded);
    dao_.StrURLUser = kSandboxUser;
    dao_.StrURLPassword = kSandboxPassword;
    // Both bills staged before the report starts; the walk takes one bill a call.
    database().InsertBill(Bill("INV-1", 1));
    database().InsertBill(Bill("INV-2", 2));
    database().InsertMaster(1);
    database().InsertMaster(2);
    LockAll();
    report_ = database().Connect();
    report_->BeginTransaction();
    report_->Query("SELECT count(*) FROM SP");
  }
  void EndReport() { report_->Commit(); }
  std::unique_ptr<db::Connection> report_;
};

TEST_P(ReportHoldsSp, PostingsGoOnAndEverythingIsWrittenBackAfterIt) {
  EXPECT_EQ(uploads_->UploadPending(kBill), 1);  // posted; its write-back waits
  EXPECT_TRUE(uploads_->WriteBacksWaiting());
  EXPECT_TRUE(uploads_->HasJournaledAnswers());
  // A till reads SP while the report still runs: the agent holds no lock request in its way.
  auto till = database().Connect();
  EXPECT_EQ(till->Query("SELECT Invoice_Number FROM SP WHERE Voucher_No = 1").Field(0).ToText(),
            "INV-1");

  // 20 s later: bill 1 is passed (not posted again), bill 2 is posted.
  clock_.now = {2023, 5, 1, 10, 20, 58};
  clock_.Advance(std::chrono::seconds(2));  // past the first pause: the write-back tries again
  EXPECT_EQ(uploads_->ReplayJournal(), 0);
  EXPECT_EQ(uploads_->UploadPending(kBill), 1);
  ASSERT_EQ(sandbox_->Requests().size(), 2u);
  EXPECT_EQ(Outcomes("SP", "Invoice_Number", "INV-1"), (std::vector<std::string>{"0/0"}));

  EndReport();
  clock_.Advance(std::chrono::seconds(30));
  EXPECT_EQ(uploads_->ReplayJournal(), 2);  // oldest first
  EXPECT_FALSE(uploads_->WriteBacksWaiting());
  EXPECT_FALSE(uploads_->HasJournaledAnswers());
  EXPECT_EQ(uploads_->UploadPending(kBill), 0);
  EXPECT_EQ(sandbox_->Requests().size(), 2u);  // nothing posted twice
  EXPECT_EQ(Outcomes("SP", "Invoice_Number", "INV-1"), (std::vector<std::string>{"200/1"}));
  EXPECT_EQ(Outcomes("SP", "Invoice_Number", "INV-2"), (std::vector<std::string>{"200/0"}));
  EXPECT_EQ(MasterOutcome(1), "1/1");
  EXPECT_EQ(MasterOutcome(2), "1/0");
  EXPECT_TRUE(AllLocked());
}

TEST_P(ReportHoldsSp, PostingStopsAtTheLimitOfWaitingAnswers) {
  uploads_->SetOutstandingLimit(1);
  EXPECT_EQ(uploads_->UploadPending(kBill), 1);
  clock_.Advance(std::chrono::minutes(1));
  EXPECT_EQ(uploads_->UploadPending(kBill), 0);  // bill 1 waits again; bill 2 is not posted
  EXPECT_EQ(sandbox_->Requests().size(), 1u);

  EndReport();
  clock_.Advance(std::chrono::minutes(1));
  EXPECT_EQ(uploads_->UploadPending(kBill), 2);  // bill 1 written back, then bill 2 posted
  EXPECT_EQ(sandbox_->Requests().size(), 2u);
  EXPECT_EQ(Outcomes("SP", "Invoice_Number", "INV-2"), (std::vector<std::string>{"200/1"}));
}

// The database's link goes silent (a hung server, a route that keeps a dead flow half open)
// just as the write-back starts: the call gives up at its deadline, and on a new connection
// the journaled answer is written back; the bill is posted once.
class SilencingConnection : public testing::ConnectionWrapper {
 public:
  SilencingConnection(std::unique_ptr<db::Connection> inner, testing::TcpProxy& proxy)
      : ConnectionWrapper(std::move(inner)), proxy_(proxy) {}
  void BeginTransaction() override {
    proxy_.Silence();
    ConnectionWrapper::BeginTransaction();
  }

 private:
  testing::TcpProxy& proxy_;
};

TEST_P(IrdUploadTest, ASilentDatabaseLinkIsGivenUpAndTheAnswerWrittenBackOnANewOne) {
  if (database().dialect() != db::Dialect::PostgreSql) GTEST_SKIP() << "a server's link";
  std::string through = database().connection_string();
  const std::size_t port = through.find(";Port=") + 6;
  const std::size_t port_end = through.find(';', port);
  testing::TcpProxy proxy("127.0.0.1", std::stoi(through.substr(port, port_end - port)));
  through.replace(port, port_end - port, std::to_string(proxy.port()));
  auto connect = [&through] {
    auto connection = std::make_unique<db::OdbcConnection>(db::ConnectionLimits{
        .login_timeout_seconds = 5, .statement_timeout_seconds = 1, .lock_wait_ms = 200});
    connection->Open(through);
    return connection;
  };
  database().InsertBill(Bill("INV-1", 1));
  database().InsertMaster(1);
  LockAll();
  dao_.ConDatabase = std::make_unique<SilencingConnection>(connect(), proxy);
  try {
    uploads_->UploadBill("INV-1", 1);
    ADD_FAILURE() << "the write-back over a silent link did not fail";
  } catch (const std::exception& e) {
    EXPECT_TRUE(db::IsConnectionLost(e)) << e.what();
    EXPECT_THAT(e.what(), ::testing::HasSubstr("did not answer within 3 s"));
  }
  EXPECT_FALSE(dao_.ConDatabase->IsOpen());
  EXPECT_TRUE(uploads_->HasJournaledAnswers());

  dao_.ConDatabase = connect();  // as the cycle reconnects: a new link is carried
  EXPECT_EQ(uploads_->ReplayJournal(), 1);
  EXPECT_EQ(sandbox_->Requests().size(), 1u);
  EXPECT_EQ(Outcomes("SP", "Invoice_Number", "INV-1"), (std::vector<std::string>{"200/1"}));
  EXPECT_TRUE(AllLocked());
}

DRAVO_INSTANTIATE_FOR_DATABASES_AND_LOGINS(IrdUploadTest);
DRAVO_INSTANTIATE_FOR_DATABASES_AND_LOGINS(ReportHoldsSp);

}  // namespace
}  // namespace dravo::ird
