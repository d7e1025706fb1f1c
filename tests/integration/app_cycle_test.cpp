// The sync cycle end to end below the window: MainForm on a real PostgreSQL or SQLite database
// through ODBC, posting to the IRD sandbox over HTTP; what was posted is read back from the
// sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_form.h"
#include "base/error.h"
#include "db/odbc_connection.h"
#include "platform/clock.h"
#include "platform/durable_file.h"
#include "platform/http_transport.h"
#include "support/doubles/connection_wrapper.h"
#include "support/doubles/platform_doubles.h"
#include "support/services/sandbox_process.h"
#include "support/services/test_databases.h"
#include "support/doubles/test_env.h"

namespace dravo::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kStagedPassword;
using testing::kStagedUser;
using testing::StagedSandboxAccount;
using Outcome = TickResult::Outcome;

class AppCycleTest : public testing::AccountingDatabaseTest {
 protected:
  void SetUp() override {
    AccountingDatabaseTest::SetUp();
    if (IsSkipped()) return;
    testing::SandboxOptions sandbox;
    sandbox.accounts = {StagedSandboxAccount()};
    sandbox_ = std::make_unique<testing::SandboxProcess>(sandbox);
    settings_.table = testing::SettingsTableFor(database().settings());
    journal_ = platform::OpenDurableFile(testing::MakeTempDir("dravo-journal") / "answers.journal");
    form_ = std::make_unique<MainForm>(
        MainFormServices{config::SettingsStore(settings_, "Settings.kbx", "unused"), connections_,
                         *transport_, sandbox_->BaseUrl(), clock_, network_, view_, *journal_});
  }

  void Start(bool with_account = true) {
    if (with_account) database().InsertUrlAccount(kStagedUser, kStagedPassword);
    form_->Form_Load();
    ASSERT_TRUE(form_->settings().BlnDatabaseSet);
  }

  static testing::StagedBill Bill(const std::string& invoice, std::optional<std::int64_t> voucher) {
    testing::StagedBill bill;
    bill.Invoice_Number = invoice;
    bill.Voucher_No = voucher;
    return bill;
  }
  static testing::StagedReturn Return(const std::string& reference, std::int64_t voucher) {
    testing::StagedReturn row;
    row.Ref_Invoice_Number = reference;
    row.credit_note_number = "CN-" + reference;
    row.Voucher_No = voucher;
    return row;
  }

  // The Response_Code of every row of a table, by its key, as text ("NULL" for Null).
  std::vector<std::string> Codes(const std::string& table, const std::string& key) {
    RecordSet rows = database().admin().Query("SELECT " + key + ", Response_Code FROM " + table +
                                              " ORDER BY " + key);
    std::vector<std::string> codes;
    for (; !rows.Eof(); rows.MoveNext()) {
      const Value& code = rows.Field(1);
      codes.push_back(rows.Field(0).ToText() + "=" +
                      (code.IsNull() ? "NULL" : std::to_string(code.ToInteger())));
    }
    return codes;
  }

  // What the sandbox received, in order: "bill <invoice_number>" / "return
  // <ref_invoice_number>".
  std::vector<std::string> Postings() const {
    std::vector<std::string> postings;
    for (const auto& request : sandbox_->Requests()) {
      const auto body = nlohmann::json::parse(request["body"].get<std::string>());
      postings.push_back(request["path"] == "/api/bill"
                             ? "bill " + body["invoice_number"].get<std::string>()
                             : "return " + body["ref_invoice_number"].get<std::string>());
    }
    return postings;
  }
  // Sync_With_IRD of each voucher's Master row, as "<voucher>=<sync>".
  std::vector<std::string> Synchronised() {
    RecordSet rows = database().admin().Query(
        "SELECT Voucher_No, Sync_With_IRD FROM Master ORDER BY Voucher_No");
    std::vector<std::string> out;
    for (; !rows.Eof(); rows.MoveNext())
      out.push_back(std::to_string(rows.Field(0).ToInteger()) + "=" +
                    std::to_string(rows.Field(1).ToInteger()));
    return out;
  }

  std::uint64_t statements_ = 0;  // run on every connection the form made
  std::unique_ptr<testing::SandboxProcess> sandbox_;
  testing::FakeJetReader settings_;
  db::OdbcConnectionFactory odbc_;
  // Real ODBC connections, counted: each SetDatabase that finds an active row makes one.
  testing::WrappingFactory connections_{odbc_, [this](std::unique_ptr<db::Connection> c) {
                                          return std::make_unique<testing::CountingConnection>(
                                              std::move(c), &statements_);
                                        }};
  std::unique_ptr<platform::HttpTransport> transport_ = platform::MakeHttpTransport();
  platform::SystemClock clock_;
  testing::ConnectivitySwitch network_;
  testing::FakeView view_;
  std::unique_ptr<platform::DurableFile> journal_;
  std::unique_ptr<MainForm> form_;
};

TEST_P(AppCycleTest, OneBillPerTickInVoucherOrderAndEveryReturnInTheFirstTick) {
  for (int voucher : {7, 3, 5})
    database().InsertBill(Bill("INV-" + std::to_string(voucher), voucher));
  database().InsertReturn(Return("INV-3", 30));  // its bill is accepted earlier in the same tick
  database().InsertReturn(Return("INV-7", 31));  // its bill is not yet known: answered 105
  for (int voucher : {3, 5, 7, 30, 31}) database().InsertMaster(voucher);
  Start();

  EXPECT_EQ(form_->Timer1_Timer().outcome, Outcome::Worked);
  EXPECT_THAT(Postings(), ElementsAre("bill INV-3", "return INV-3", "return INV-7"));
  EXPECT_THAT(Synchronised(), ElementsAre("3=1", "5=0", "7=0", "30=1", "31=0"));
  EXPECT_EQ(form_->Timer1_Timer().outcome, Outcome::Worked);
  EXPECT_EQ(form_->Timer1_Timer().outcome, Outcome::Worked);
  TickResult idle = form_->Timer1_Timer();
  EXPECT_EQ(idle.outcome, Outcome::Worked);
  EXPECT_EQ(idle.bills + idle.returns, 0);
  EXPECT_THAT(Postings(), ElementsAre("bill INV-3", "return INV-3", "return INV-7", "bill INV-5",
                                      "bill INV-7"));
  EXPECT_THAT(Synchronised(), ElementsAre("3=1", "5=1", "7=1", "30=1", "31=0"));
  EXPECT_THAT(Codes("SP", "Invoice_Number"), ElementsAre("INV-3=200", "INV-5=200", "INV-7=200"));
  EXPECT_THAT(Codes("SR", "Ref_Invoice_Number"), ElementsAre("INV-3=200", "INV-7=105"));
}

TEST_P(AppCycleTest, RowsOfAnotherAccountOrWithANullCodeAreNeverSelected) {
  testing::StagedBill other_user = Bill("OTHER-USER", 1);
  other_user.UserName = "someone-else";
  testing::StagedBill other_password = Bill("OTHER-PASSWORD", 2);
  other_password.Password = "another-password";
  testing::StagedBill null_code = Bill("NULL-CODE", 3);
  null_code.Response_Code = std::nullopt;
  for (const auto& bill : {other_user, other_password, null_code, Bill("OURS", 4)}) {
    database().InsertBill(bill);
  }
  Start();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(form_->Timer1_Timer().outcome, Outcome::Worked);
  EXPECT_THAT(Postings(), ElementsAre("bill OURS"));
  EXPECT_THAT(Codes("SP", "Invoice_Number"),
              ElementsAre("NULL-CODE=NULL", "OTHER-PASSWORD=0", "OTHER-USER=0", "OURS=200"));
}

TEST_P(AppCycleTest, WithoutAnAccountOnlyRowsWithEmptyUserNameAndPasswordArePending) {
  testing::StagedBill empty = Bill("EMPTY", 1);
  empty.UserName = "";
  empty.Password = "";
  database().InsertBill(empty);
  database().InsertBill(Bill("OURS", 2));
  Start(/*with_account=*/false);
  EXPECT_EQ(form_->dao().StrURLUser, "");
  // The sandbox knows no empty account and answers 100; any code but 0 ends the row's turn.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(form_->Timer1_Timer().outcome, Outcome::Worked);
  EXPECT_THAT(Postings(), ElementsAre("bill EMPTY"));
}

// An error page whose text begins with digits is no answer of the IRD's: the bill stays
// pending, the next posting waits (1 s), and the bills behind it wait too.
TEST_P(AppCycleTest, AnErrorPageLeavesTheBillPendingAndItIsPostedAgainAfterAPause) {
  database().InsertBill(Bill("INV-1", 1));
  database().InsertBill(Bill("INV-2", 2));
  Start();
  sandbox_->SetFault({{"code", "404 page not found"}, {"code_count", 1}});
  EXPECT_EQ(form_->Timer1_Timer().outcome, Outcome::Worked);
  EXPECT_THAT(Codes("SP", "Invoice_Number"), ElementsAre("INV-1=0", "INV-2=0"));
  EXPECT_EQ(form_->Timer1_Timer().outcome, Outcome::Worked);
  EXPECT_THAT(Postings(), ElementsAre("bill INV-1")) << "the pause after no answer";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(form_->Timer1_Timer().outcome, Outcome::Worked);
  EXPECT_THAT(Postings(), ElementsAre("bill INV-1", "bill INV-1", "bill INV-2"));
  EXPECT_THAT(Codes("SP", "Invoice_Number"), ElementsAre("INV-1=200", "INV-2=200"));
}

TEST_P(AppCycleTest, ANullVoucherNumberFailsEveryTickAndNothingLaterIsPosted) {
  database().InsertBill(Bill("NO-VOUCHER", std::nullopt));
  database().InsertBill(Bill("INV-5", 5));
  database().InsertReturn(Return("INV-5", 50));
  Start();
  for (int i = 0; i < 3; ++i) {
    TickResult result = form_->Timer1_Timer();
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_THAT(result.reason, ::testing::HasSubstr("Voucher_No"));
  }
  EXPECT_EQ(connections_.created, 1);  // the start-up's: no failure here is a lost link
  EXPECT_TRUE(form_->settings().BlnDatabaseSet);
  EXPECT_THAT(Postings(), IsEmpty());
}

TEST_P(AppCycleTest, AFailureInTheReturnPhaseKeepsTheBillPostedInTheSameTick) {
  database().InsertBill(Bill("INV-1", 1));
  testing::StagedReturn broken = Return("INV-1", 10);
  broken.Ref_Invoice_Number = std::nullopt;
  database().InsertReturn(broken);
  Start();
  TickResult result = form_->Timer1_Timer();
  EXPECT_EQ(result.outcome, Outcome::Failed);
  EXPECT_THAT(result.reason, ::testing::HasSubstr("Ref_Invoice_Number"));
  EXPECT_THAT(Postings(), ElementsAre("bill INV-1"));
  EXPECT_THAT(Codes("SP", "Invoice_Number"), ElementsAre("INV-1=200"));
}

TEST_P(AppCycleTest, IdleWithoutTheDatabaseSetOrWithoutANetwork) {
  database().InsertBill(Bill("NO-VOUCHER", std::nullopt));
  Start();
  network_.online = false;
  std::uint64_t before = statements_;
  EXPECT_EQ(form_->Timer1_Timer().outcome, Outcome::Offline);
  EXPECT_EQ(statements_, before);

  // A tick that fails on a row keeps its connection (and the settings it was made with).
  network_.online = true;
  settings_.table = testing::SettingsTableFor(database().settings(), /*in_use=*/false);
  EXPECT_EQ(form_->Timer1_Timer().outcome, Outcome::Failed);
  EXPECT_TRUE(form_->settings().BlnDatabaseSet);
  if (database().dialect() != db::Dialect::PostgreSql) return;  // no server to lose

  // A lost link reconnects; a reconnect that finds no active settings row leaves the program
  // idle.
  database().KillOtherSessions();
  EXPECT_EQ(form_->Timer1_Timer().outcome, Outcome::Failed);
  EXPECT_FALSE(form_->settings().BlnDatabaseSet);
  before = statements_;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(form_->Timer1_Timer().outcome, Outcome::NotSet);
  EXPECT_EQ(statements_, before);
  EXPECT_THAT(Postings(), IsEmpty());
}

DRAVO_INSTANTIATE_FOR_DATABASES_AND_LOGINS(AppCycleTest);

}  // namespace
}  // namespace dravo::app
