// dravo retry on real PostgreSQL and SQLite databases through their ODBC drivers: what it
// refuses, which rows it sets back to pending, and that it writes under the table write lock
// in one transaction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/retry_command.h"
#include "db/db_error.h"
#include "db/odbc_connection.h"
#include "db/quillet_dao.h"
#include "support/doubles/connection_wrapper.h"
#include "support/doubles/platform_doubles.h"
#include "support/services/test_databases.h"

namespace dravo::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::kStagedPassword;
using testing::kStagedUser;

class OperatorRetryTest : public testing::AccountingDatabaseTest {
 protected:
  void SetUp() override {
    AccountingDatabaseTest::SetUp();
    // Nothing is seeded when the base fixture marked the test skipped.
    if (IsSkipped()) return;
    database().InsertUrlAccount(kStagedUser, kStagedPassword);
    // Vouchers are unique across SP and SR, so Codes() can key each row by table and voucher. Code
    // 0 is pending, 200 accepted, and 101 on a bill means the IRD already has it.
    Bill("INV-1", 1, "100");
    Bill("INV-2", 2, "104");
    Bill("INV-3", 3, "200");
    Bill("INV-4", 4, "101");
    Bill("INV-5", 5, "0");
    Bill("INV-6", 6, "100", "another-user");
    Bill("INV-10", 10, "104");
    // Two INV-10 rows mean an invoice filter alone hits both; only a voucher picks one.
    Bill("INV-10", 11, "104");  // the same number in another fiscal year
    // A return referring to bill INV-2 with the same code 104, so an invoice filter without table
    // flags changes a row in each table.
    Return("INV-2", 12, "104");
    Return("INV-7", 17, "105");
    Return("INV-8", 18, "101");
    // Rows of another account share codes 100 and 105 with the staged ones. They must never be
    // changed.
    Return("INV-9", 19, "105", "another-user");
    // settings_ feeds Run() through SettingsStore. dao_ serves the tests that call Retry directly.
    settings_.table = testing::SettingsTableFor(database().settings());
    dao_.ConDatabase = database().Connect();
    dao_.StrURLUser = kStagedUser;
    dao_.StrURLPassword = kStagedPassword;
  }

  void Bill(const std::string& number, int voucher, const std::string& code,
            const std::string& user = kStagedUser) {
    testing::StagedBill row;
    row.UserName = user;
    row.Invoice_Number = number;
    row.Voucher_No = voucher;
    row.Response_Code = code;
    database().InsertBill(row);
  }
  void Return(const std::string& reference, int voucher, const std::string& code,
              const std::string& user = kStagedUser) {
    testing::StagedReturn row;
    row.UserName = user;
    row.Ref_Invoice_Number = reference;
    row.Voucher_No = voucher;
    row.Response_Code = code;
    database().InsertReturn(row);
  }

  // "<table> <voucher>=<code>" of every row, read by another client.
  std::vector<std::string> Codes() {
    std::vector<std::string> codes;
    for (const char* table : {"SP", "SR"}) {
      // Ordering by voucher keeps the list stable, so whole vectors can be compared before and
      // after.
      RecordSet rows = database().admin().Query(
          std::string("SELECT Voucher_No, Response_Code FROM ") + table + " ORDER BY Voucher_No");
      for (; !rows.Eof(); rows.MoveNext())
        codes.push_back(std::string(table) + " " + rows.Field(0).ToText() + "=" +
                        rows.Field(1).ToText());
    }
    return codes;
  }
  // A table counts as locked when its trigger exists, checked from a fresh connection rather than
  // the one that did the work.
  std::vector<std::string> Locked() {
    db::QuilletDao observer;
    observer.ConDatabase = database().Connect();
    std::vector<std::string> locked;
    for (const char* table : {"SP", "SR", "Master"})
      if (observer.TriggerExists(table)) locked.push_back(table);
    return locked;
  }
  static std::vector<std::string> Lines(const std::vector<RetriedRow>& rows) {
    std::vector<std::string> lines;
    for (const auto& row : rows)
      lines.push_back(row.table + " " + row.number + " " +
                      std::to_string(row.voucher.value_or(-1)) + " was " + row.old_code);
    return lines;
  }
  // Runs the same validation as the command, returning a request the test can still change, for
  // example by setting dry_run.
  static RetryRequest Request(std::vector<std::string> codes, bool bills = false,
                              bool returns = false) {
    RetryOptions options;
    options.codes = std::move(codes);
    options.bills = bills;
    options.returns = returns;
    return CheckRetry(options);
  }
  int Run(const RetryOptions& options) {
    // The streams are cleared so each assertion sees only this run's output.
    out_.str("");
    err_.str("");
    const OperatorServices services{config::SettingsStore(settings_, "Settings.kbx", "unused"),
                                    odbc_, clock_, out_, err_};
    return RunRetry(options, services);
  }

  db::QuilletDao dao_;
  testing::FakeJetReader settings_;
  testing::FakeClock clock_;
  db::OdbcConnectionFactory odbc_;
  std::ostringstream out_, err_;
};

// Each case must exit 2, explain itself on stderr and print nothing to stdout. After all cases no
// row changed and no lock remains.
TEST_P(OperatorRetryTest, RefusesWhatCannotBeSentAgainAndChangesNothing) {
  const std::vector<std::string> before = Codes();
  struct Case {
    std::vector<std::string> codes;
    bool bills, returns;
    const char* message;
  } cases[] = {
      {{}, false, false, "give the response code of the rejected rows to send again with --code"},
      {{"200"}, false, true, "200 means the IRD accepted the document"},
      {{"200.0"}, false, true, "200 means the IRD accepted the document"},
      {{"101"}, false, false, "for bills 101 means the IRD already has the bill"},
      {{"100", "101"}, true, false, "for bills 101 means the IRD already has the bill"},
      {{"0"}, false, false, "rows with code 0 are pending already"},
      {{"abc"}, false, false, "--code abc is not a response code"},
      {{"1e2"}, false, false, "--code 1e2 is not a response code"},
      {{"200.5"}, false, false, "bills hold whole codes"},
  };
  // "200.0" is refused like 200. "1e2" is not accepted as a code. "200.5" is refused when no table
  // flag is set, because bills hold whole codes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RetryOptions options;
    options.codes = c.codes;
    options.bills = c.bills;
    options.returns = c.returns;
    EXPECT_EQ(Run(options), 2);
    EXPECT_THAT(err_.str(), HasSubstr(c.message));
    EXPECT_EQ(out_.str(), "");
  }
  EXPECT_EQ(Codes(), before);
  EXPECT_THAT(Locked(), IsEmpty());
}

TEST_P(OperatorRetryTest, SetsBackOnlyTheAccountsRowsOfTheCodesAndTables) {
  struct Case {
    std::vector<std::string> codes;
    bool bills, returns;
    std::optional<std::string> invoice;
    std::optional<std::int64_t> voucher;
    std::vector<std::string> changed;  // as listed
    std::vector<std::string> zeroed;   // "<table> <voucher>"
  } cases[] = {
      {{"105"}, false, true, std::nullopt, std::nullopt, {"SR INV-7 17 was 105"}, {"SR 17"}},
      // A number that names two rows: only the row of that voucher.
      {{"104"}, true, false, "INV-10", 11, {"SP INV-10 11 was 104"}, {"SP 11"}},
      // Both tables: the bill and the return that refers to it.
      {{"104"},
       false,
       false,
       "INV-2",
       std::nullopt,
       {"SP INV-2 2 was 104", "SR INV-2 12 was 104"},
       {"SP 2", "SR 12"}},
      {{"100", "104"},
       true,
       false,
       std::nullopt,
       std::nullopt,
       {"SP INV-1 1 was 100", "SP INV-10 10 was 104"},
       {"SP 1", "SP 10"}},
      {{"101"}, false, true, std::nullopt, std::nullopt, {"SR INV-8 18 was 101"}, {"SR 18"}},
      {{"100"}, false, false, "INV-1' OR '1'='1", std::nullopt, {}, {}},
  };
  // The cases run one after another on the same rows. The expected state is therefore re-read
  // before each case and only its zeroed rows are changed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes.front());
    RetryOptions options;
    options.codes = c.codes;
    options.bills = c.bills;
    options.returns = c.returns;
    options.invoice = c.invoice;
    options.voucher = c.voucher;
    std::vector<std::string> expected = Codes();
    for (std::string& row : expected) {
      for (const std::string& key : c.zeroed)
        if (row.starts_with(key + "=")) row = key + "=0";
    }
    // Calls Retry directly, bypassing the command's output.
    EXPECT_EQ(Lines(Retry(dao_, CheckRetry(options))), c.changed);
    EXPECT_EQ(Codes(), expected);
  }
  // Another account's rows are untouched.
  EXPECT_THAT(Codes(), ::testing::IsSupersetOf({"SP 6=100", "SR 19=105"}));
}

TEST_P(OperatorRetryTest, ADryRunListsAndChangesNothing) {
  // With no table flag both tables are searched: code 100 finds bill INV-1 and 105 finds return
  // INV-7. Rows of the other account are skipped.
  RetryRequest request = Request({"100", "105"});
  request.dry_run = true;
  const std::vector<std::string> before = Codes();
  EXPECT_THAT(Lines(Retry(dao_, request)),
              ElementsAre("SP INV-1 1 was 100", "SR INV-7 17 was 105"));
  EXPECT_EQ(Codes(), before);
  EXPECT_THAT(Locked(), IsEmpty());
}

TEST_P(OperatorRetryTest, NothingMatchingWritesNothing) {
  // No seeded row has code 102, so nothing is listed and no trigger is left behind.
  EXPECT_THAT(Retry(dao_, Request({"102"})), IsEmpty());
  EXPECT_THAT(Locked(), IsEmpty());
}

// The agent keeps the tables locked between its write-backs; a retry then works and leaves
// them locked, and other writers stay shut out.
TEST_P(OperatorRetryTest, WorksUnderTheAgentsLockAndLeavesItInPlace) {
  // The agent takes the locks on its own connection, separate from dao_.
  db::QuilletDao agent;
  agent.ConDatabase = database().Connect();
  for (const char* table : {"SP", "SR", "Master"}) agent.LockTable(table);

  EXPECT_THAT(Lines(Retry(dao_, Request({"100", "105"}))),
              ElementsAre("SP INV-1 1 was 100", "SR INV-7 17 was 105"));
  EXPECT_THAT(Locked(), ElementsAre("SP", "SR", "Master"));
  EXPECT_THAT(Codes(), ::testing::IsSupersetOf({"SP 1=0", "SR 17=0"}));
  // A plain UPDATE from another client is still rejected by the lock trigger after the retry.
  for (const char* table : {"SP", "SR"}) {
    EXPECT_THAT(
        [&] {
          database().admin().Execute(std::string("UPDATE ") + table + " SET Response_Code=0");
        },
        ::testing::ThrowsMessage<db::DbError>(HasSubstr("Dravo write lock")));
  }
}

TEST_P(OperatorRetryTest, UnlockedTablesEndLockedAsAfterAnUpload) {
  // Only returns are asked for, so only SR gains a lock. SP and Master stay unlocked.
  Retry(dao_, Request({"105"}, false, true));
  EXPECT_THAT(Locked(), ElementsAre("SR"));
}

// A failure at any statement of the transaction (unlock, update, relock, either table) leaves
// every row and every lock as it was.
TEST_P(OperatorRetryTest, AFailureAnywhereLeavesEverythingAsItWas) {
  db::QuilletDao agent;
  agent.ConDatabase = database().Connect();
  for (const char* table : {"SP", "SR"}) agent.LockTable(table);
  const std::vector<std::string> before = Codes();
  int failures = 0;
  // Each pass gives FailingConnection a larger fail_at. A pass that throws must leave rows and
  // locks as they were. The first pass that does not throw ends the loop.
  for (int fail_at = 0;; ++fail_at) {
    SCOPED_TRACE(fail_at);
    // Bounds the loop in case injected failures never stop.
    ASSERT_LT(fail_at, 40) << "the retry keeps failing";
    db::QuilletDao dao;
    dao.ConDatabase = std::make_unique<testing::FailingConnection>(database().Connect(), fail_at);
    dao.StrURLUser = kStagedUser;
    dao.StrURLPassword = kStagedPassword;
    try {
      Retry(dao, Request({"100", "105"}));
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr("injected failure"));
      ++failures;
      dao.ConDatabase.reset();  // the session ends, as the command's would
      // The reads come from other connections after the session ended, so they show only committed
      // state.
      EXPECT_EQ(Codes(), before);
      EXPECT_THAT(Locked(), ElementsAre("SP", "SR"));
      continue;
    }
    break;  // every statement has had its turn to fail
  }
  // Two tables times unlock, update and relock gives at least 6 failing passes.
  EXPECT_GE(failures, 6);  // at least unlock, update and relock of each table
  // The final pass that did not throw has applied both changes and kept both locks.
  EXPECT_THAT(Codes(), ::testing::IsSupersetOf({"SP 1=0", "SR 17=0"}));
  EXPECT_THAT(Locked(), ElementsAre("SP", "SR"));
}

// Three runs on the same rows: a dry run, a real run, then a third run that finds nothing because
// voucher 17 is now 0. All three exit 0.
TEST_P(OperatorRetryTest, TheCommandPrintsWhatItChanged) {
  RetryOptions options;
  options.codes = {"105"};
  options.returns = true;
  options.dry_run = true;
  EXPECT_EQ(Run(options), 0) << err_.str();
  EXPECT_THAT(out_.str(), HasSubstr("Would set back to pending (dry run, nothing changed):\n"
                                    "  SR INV-7 (voucher 17): was 105\n"));
  options.dry_run = false;
  EXPECT_EQ(Run(options), 0) << err_.str();
  EXPECT_THAT(out_.str(), HasSubstr("Set back to pending (Response_Code 0):\n"
                                    "  SR INV-7 (voucher 17): was 105\n"));
  EXPECT_EQ(Run(options), 0) << err_.str();
  EXPECT_THAT(out_.str(), HasSubstr("No rejected row of IRD account dravo-user in SR has code 105; "
                                    "nothing changed."));
}

// Every test here runs once per database and login pairing.
DRAVO_INSTANTIATE_FOR_DATABASES_AND_LOGINS(OperatorRetryTest);

}  // namespace
}  // namespace dravo::app
