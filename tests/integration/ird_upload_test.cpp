// The uploads end to end: staged rows in real PostgreSQL and SQLite through their ODBC
// drivers, posted by the real client to the sandbox on loopback, answers written back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/quillet_dao.h"
#include "ird/dazirid_irirodav_dao.h"
#include "base/error.h"
#include "platform/http_transport.h"
#include "support/doubles/connection_wrapper.h"
#include "support/doubles/platform_doubles.h"
#include "support/services/sandbox_process.h"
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

  // An accounting-system trigger on Master that makes every update of it fail, as a busy or
  // broken accounting system would; run by the database owner.
  void BreakMaster() {
    if (database().dialect() == db::Dialect::PostgreSql) {
      database().admin().Execute(
          "CREATE FUNCTION accounting_busy() RETURNS trigger LANGUAGE plpgsql AS "
          "'BEGIN RAISE EXCEPTION ''accounting system busy''; END'");
      database().admin().Execute(
          "CREATE TRIGGER accounting_busy BEFORE UPDATE ON Master "
          "FOR EACH STATEMENT EXECUTE FUNCTION accounting_busy()");
    } else {
      database().admin().Execute(
          "CREATE TRIGGER accounting_busy BEFORE UPDATE ON Master "
          "BEGIN SELECT RAISE(ABORT, 'accounting system busy'); END");
    }
  }
  void RepairMaster() {
    database().admin().Execute(database().dialect() == db::Dialect::PostgreSql
                                   ? "DROP TRIGGER accounting_busy ON Master"
                                   : "DROP TRIGGER accounting_busy");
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

TEST_P(IrdUploadTest, FractionalReturnCodeIsStoredAsItCame) {
  database().InsertReturn(Return("INV-9", "CN-9", 9));
  database().InsertMaster(9);
  LockAll();
  sandbox_->SetFault({{"code", " 200.5 OK"}, {"code_count", 1}});
  uploads_->UploadBillReturn("INV-9", 9);
  EXPECT_THAT(Outcomes("SR", "Ref_Invoice_Number", "INV-9"), ::testing::ElementsAre("200.5/0"));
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
  BreakMaster();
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

  RepairMaster();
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

DRAVO_INSTANTIATE_FOR_DATABASES_AND_LOGINS(IrdUploadTest);

}  // namespace
}  // namespace dravo::ird
