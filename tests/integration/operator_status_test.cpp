// dravo status on real PostgreSQL and SQLite databases through their ODBC drivers: the counts,
// the ages, "today", the exit statuses, and that it neither writes nor locks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/check_command.h"
#include "app/status_command.h"
#include "db/odbc_connection.h"
#include "db/quillet_dao.h"
#include "support/doubles/connection_wrapper.h"
#include "support/doubles/platform_doubles.h"
#include "support/services/test_databases.h"
#include "support/doubles/test_env.h"

namespace dravo::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kStagedPassword;
using testing::kStagedUser;
using ::testing::Pair;
using namespace std::chrono_literals;

// The counts are taken at noon on 2025-06-01.
const platform::LocalTime kNoon{2025, 6, 1, 12, 0, 0};
DateTime At(int day, int hour, int minute, int second) {
  // Day 31 maps to May and every other day to June 2025. At(31, …) is therefore the day before
  // kNoon and At(2, …) the day after.
  return DateTime{2025, day == 31 ? 5 : 6, day, hour, minute, second, 0};
}

class OperatorStatusTest : public testing::AccountingDatabaseTest {
 protected:
  void SetUp() override {
    AccountingDatabaseTest::SetUp();
    if (IsSkipped()) return;
    database().InsertUrlAccount(kStagedUser, kStagedPassword);
    settings_.table = testing::SettingsTableFor(database().settings());
    // A fixed clock at noon makes the ages and "today" deterministic.
    clock_.now = kNoon;
  }

  // A bill of the account (or of `user`) with that code, client time and real-time flag.
  void Bill(const std::string& code, std::optional<DateTime> made, bool real_time = false,
            const std::string& user = kStagedUser) {
    testing::StagedBill row;
    row.UserName = user;
    // number_ is shared by bills and returns, so every row gets its own number and voucher,
    // starting at 1.
    row.Invoice_Number = "INV-" + std::to_string(++number_);
    row.Voucher_No = number_;
    row.Response_Code = code;
    row.DateTimeClient = made;
    row.IsRealTime = real_time;
    database().InsertBill(row);
  }
  void Return(const std::string& code, std::optional<DateTime> made, bool real_time = false,
              const std::string& user = kStagedUser) {
    testing::StagedReturn row;
    row.UserName = user;
    row.Ref_Invoice_Number = "INV-" + std::to_string(++number_);
    row.Voucher_No = number_;
    row.Response_Code = code;
    row.DateTimeClient = made;
    row.IsRealTime = real_time;
    database().InsertReturn(row);
  }

  AccountStatus Read() {
    db::QuilletDao dao;
    dao.ConDatabase = database().Connect();
    dao.StrURLUser = kStagedUser;
    dao.StrURLPassword = kStagedPassword;
    // Passes kNoon as "now", so ages and "today" are taken at noon.
    return ReadStatus(dao, kNoon);
  }

  // Runs the command as dravo status does, on connections from `connections`.
  int Run(StatusOptions options, db::ConnectionFactory& connections) {
    out_.str("");
    err_.str("");
    const OperatorServices services{config::SettingsStore(settings_, "Settings.kbx", "unused"),
                                    connections, clock_, out_, err_};
    return RunStatus(options, services);
  }
  // The default uses real ODBC connections.
  int Run(StatusOptions options) { return Run(options, odbc_); }

  int number_ = 0;
  testing::FakeJetReader settings_;
  testing::FakeClock clock_;
  db::OdbcConnectionFactory odbc_;
  std::ostringstream out_, err_;
};

// Rows that cannot be told apart (one number and one voucher, pending, of the account) are
// listed; two credit notes of one bill with their own vouchers, a number of another account,
// and an answered copy are not.
TEST_P(OperatorStatusTest, ListsPendingRowsThatCannotBeToldApart) {
  struct Row {
    const char* reference;
    const char* user;
    int voucher;
    const char* code;
  };
  // REF-7 with voucher 70 is pending twice: ambiguous, 2 rows. REF-7 with voucher 71 stands alone.
  // REF-8 with voucher 80 has one answered copy, so only one pending row. REF-9 belongs to another
  // account.
  for (const Row& r : {Row{"REF-7", kStagedUser, 70, "0"}, Row{"REF-7", kStagedUser, 70, "0"},
                       Row{"REF-7", kStagedUser, 71, "0"}, Row{"REF-8", kStagedUser, 80, "0"},
                       Row{"REF-8", kStagedUser, 80, "200"}, Row{"REF-9", "another-user", 90, "0"},
                       Row{"REF-9", "another-user", 90, "0"}}) {
    testing::StagedReturn row;
    row.UserName = r.user;
    row.Ref_Invoice_Number = r.reference;
    row.Voucher_No = r.voucher;
    row.Response_Code = r.code;
    database().InsertReturn(row);
  }
  // One accepted bill, so the bills list of ambiguous rows must stay empty.
  Bill("200", At(1, 11, 0, 0));
  const AccountStatus status = Read();
  EXPECT_THAT(status.returns.ambiguous, ElementsAre(DocumentStatus::AmbiguousRows{"REF-7", 70, 2}));
  EXPECT_TRUE(status.bills.ambiguous.empty());
  const std::string report = StatusReport({"Settings.kbx", "books", "server", kStagedUser}, status,
                                          std::chrono::seconds(600));
  EXPECT_THAT(report, HasSubstr("cannot be told apart (1)"));
  EXPECT_THAT(report, HasSubstr("    REF-7 (voucher 70): 2 rows\n"));
  // The JSON report must carry the same entry, with number, voucher and row count.
  EXPECT_THAT(StatusJson({}, status, std::chrono::seconds(600)),
              HasSubstr(R"("ambiguous_rows":[{"number":"REF-7","voucher":70,"rows":2}])"));
  // dravo check reports them too.
  db::QuilletDao dao;
  dao.ConDatabase = database().Connect();
  dao.StrURLUser = kStagedUser;
  dao.StrURLPassword = kStagedPassword;
  CheckOptions returns;
  returns.returns = true;
  // Limits dravo check to returns, where the ambiguous pair lives.
  const CheckResult check = CheckRows(dao, returns, DateTime{2025, 6, 1, 12, 0, 0, 0});
  ASSERT_FALSE(check.findings.empty());
  EXPECT_EQ(check.findings[0].number, "REF-7");
  EXPECT_EQ(check.findings[0].voucher, 70);
  EXPECT_THAT(check.findings[0].rule, HasSubstr("2 rows carry both and cannot be told apart"));
}

// dravo check --invoice shows every row of the account with that number, each with its fiscal
// year and voucher: last year's accepted bill beside this year's pending one, and the credit
// notes of one bill, whether checked or not.
TEST_P(OperatorStatusTest, CheckWithANumberListsEveryRowThatCarriesIt) {
  struct Row {
    const char* table;
    const char* number;
    const char* credit_note;
    const char* fiscal_year;
    int voucher;
    const char* code;
    const char* user;
  };
  // SI-1 appears in two fiscal years, once under another account, and as the bill of two credit
  // notes. SI-2 is a different number.
  for (const Row& r : {Row{"SP", "SI-1", "", "2080.081", 5, "200", kStagedUser},
                       Row{"SP", "SI-1", "", "2081.082", 9, "0", kStagedUser},
                       Row{"SP", "SI-1", "", "2081.082", 10, "0", "another-user"},
                       Row{"SP", "SI-2", "", "2081.082", 11, "0", kStagedUser},
                       Row{"SR", "SI-1", "CN-1", "2081.082", 12, "200", kStagedUser},
                       Row{"SR", "SI-1", "CN-2", "2081.082", 13, "0", kStagedUser}}) {
    if (std::string_view(r.table) == "SP") {
      testing::StagedBill row;
      row.UserName = r.user;
      row.Invoice_Number = r.number;
      row.fiscal_year = r.fiscal_year;
      row.Voucher_No = r.voucher;
      row.Response_Code = r.code;
      database().InsertBill(row);
    } else {
      testing::StagedReturn row;
      row.Ref_Invoice_Number = r.number;
      row.credit_note_number = r.credit_note;
      row.fiscal_year = r.fiscal_year;
      row.Voucher_No = r.voucher;
      row.Response_Code = r.code;
      database().InsertReturn(row);
    }
  }
  db::QuilletDao dao;
  dao.ConDatabase = database().Connect();
  dao.StrURLUser = kStagedUser;
  dao.StrURLPassword = kStagedPassword;
  CheckOptions options;
  options.invoice = "SI-1";
  const CheckResult check = CheckRows(dao, options, DateTime{2025, 6, 1, 12, 0, 0, 0});
  std::vector<std::string> shown;
  for (const CheckedRow& row : check.checked)
    shown.push_back(row.table + " " + row.name + " " + row.fiscal_year + " " +
                    std::to_string(row.voucher) + " " + row.code +
                    (row.looked_at ? " checked" : ""));
  // The other account's row and SI-2 are left out. Only the pending rows are marked as checked,
  // and credit notes show as "<note> of bill <number>".
  EXPECT_THAT(shown, ElementsAre("SP SI-1 2080.081 5 200", "SP SI-1 2081.082 9 0 checked",
                                 "SR CN-1 of bill SI-1 2081.082 12 200",
                                 "SR CN-2 of bill SI-1 2081.082 13 0 checked"));
  // Counts the two checked rows.
  EXPECT_EQ(check.rows, 2);
}

TEST_P(OperatorStatusTest, CountsTheAccountsRowsByOutcome) {
  // Bills: two pending (the older 10 min), accepted 200 and 101 today and 200 on the days
  // around, two codes of rejection, a row without a code, and another account's rows.
  Bill("0", At(1, 11, 50, 0));
  Bill("0", At(1, 11, 55, 0));
  Bill("200", At(1, 11, 40, 0), true);
  // Accepted bills: 200 at 11:40, 200 at 00:00, 101 at 9:00, 200 on May 31 and 200 on June 2,
  // giving 5. Today's are the first three; of those, 2 are real-time.
  Bill("200", At(1, 0, 0, 0), true);
  Bill("101", At(1, 9, 0, 0), false);
  Bill("200", At(31, 23, 59, 59), true);
  Bill("200", At(2, 0, 0, 0), true);  // a client clock ahead: not today, but the newest
  Bill("100", At(1, 8, 0, 0));
  Bill("100", At(1, 8, 1, 0));
  Bill("104", At(31, 8, 0, 0));
  Bill("0", std::nullopt);  // pending, but with no time it has no age
  testing::StagedBill no_code;
  no_code.Response_Code = std::nullopt;
  // A row without a code counts in no bucket.
  database().InsertBill(no_code);
  Bill("0", DateTime{2020, 1, 1, 0, 0, 0, 0}, false, "another-user");
  Bill("105", At(1, 8, 0, 0), false, "another-user");
  Bill("200", At(1, 11, 59, 0), true, "another-user");
  // Returns: 101 and 200.5 are rejections for returns.
  Return("0", At(1, 11, 59, 30));
  Return("200", At(1, 10, 0, 0), true);
  Return("101", At(1, 10, 0, 0));
  Return("105", At(1, 10, 0, 0));
  Return("105", At(1, 10, 0, 0));
  Return("200.5", At(1, 10, 0, 0));

  const AccountStatus status = Read();
  // checked_at is kNoon in ISO form, without a time zone.
  EXPECT_EQ(status.checked_at, "2025-06-01T12:00:00");
  const DocumentStatus& bills = status.bills;
  EXPECT_EQ(bills.pending, 3);
  EXPECT_EQ(bills.oldest_pending_seconds, 600);
  EXPECT_EQ(bills.accepted, 5);
  EXPECT_EQ(bills.accepted_today, 3);
  EXPECT_EQ(bills.accepted_realtime_today, 2);
  EXPECT_THAT(bills.rejected, ElementsAre(Pair("100", 2), Pair("104", 1)));
  EXPECT_EQ(bills.last_accepted, "2025-06-02T00:00:00");

  const DocumentStatus& returns = status.returns;
  EXPECT_EQ(returns.pending, 1);
  EXPECT_EQ(returns.oldest_pending_seconds, 30);
  EXPECT_EQ(returns.accepted, 1);
  EXPECT_EQ(returns.accepted_today, 1);
  EXPECT_EQ(returns.realtime_share_today(), 1.0);
  EXPECT_THAT(returns.rejected, ElementsAre(Pair("101", 1), Pair("105", 2), Pair("200.5", 1)));
  EXPECT_EQ(returns.last_accepted, "2025-06-01T10:00:00");
}

TEST_P(OperatorStatusTest, AnEmptyAccountHasNothingToShare) {
  // The only row belongs to another account, so every count is zero. With nothing accepted today,
  // the real-time share is nullopt.
  Bill("200", At(1, 9, 0, 0), true, "another-user");
  const AccountStatus status = Read();
  for (const DocumentStatus* s : {&status.bills, &status.returns}) {
    EXPECT_EQ(s->pending, 0);
    EXPECT_EQ(s->oldest_pending_seconds, std::nullopt);
    EXPECT_EQ(s->accepted, 0);
    EXPECT_EQ(s->realtime_share_today(), std::nullopt);
    EXPECT_EQ(s->last_accepted, std::nullopt);
    EXPECT_TRUE(s->rejected.empty());
  }
}

TEST_P(OperatorStatusTest, ExitsZeroOneOrTwo) {
  Bill("200", At(1, 11, 0, 0), true);
  Return("105", At(1, 11, 0, 0));
  // The first field of the options selects JSON output and the second is the age threshold. With
  // no pending row the run is OK and exits 0.
  EXPECT_EQ(Run({false, 10min}), 0) << err_.str();
  EXPECT_THAT(out_.str(), HasSubstr("code 105: 1 row, return of a bill the IRD does not know"));
  EXPECT_THAT(out_.str(), HasSubstr("OK: nothing has been pending longer than 10 min"));

  // 11:49 is 660 s before noon, beyond 10 min, so the text run says STUCK and exits 1.
  Return("0", At(1, 11, 49, 0));  // 11 min
  EXPECT_EQ(Run({false, 10min}), 1);
  EXPECT_THAT(out_.str(), HasSubstr("STUCK"));
  // A 15 min threshold tolerates 660 s, so the exit is 0.
  EXPECT_EQ(Run({true, 15min}), 0);
  EXPECT_EQ(nlohmann::json::parse(out_.str())["returns"]["oldest_pending_seconds"], 660);
  EXPECT_EQ(Run({true, 10min}), 1);
  EXPECT_EQ(nlohmann::json::parse(out_.str())["stuck"], true);
}

TEST_P(OperatorStatusTest, ExitsTwoWhenItCannotLook) {
  struct Case {
    const char* what;
    testing::SettingsValues settings;
    bool in_use;
    const char* error;
  };
  testing::SettingsValues unreachable = database().settings();
  const char* unreachable_error = "connect";
  if (database().dialect() == db::Dialect::PostgreSql) {
    // Port 1 for PostgreSQL.
    unreachable.server = "127.0.0.1,1";  // nothing listens on port 1
  } else {
    // For SQLite, a path under a directory that does not exist.
    unreachable.database = unreachable.server =
        (testing::MakeTempDir("dravo-status") / "missing" / "accounts.db").string();
    unreachable_error = "does not exist";
  }
  const Case cases[] = {
      {"unreachable", unreachable, true, unreachable_error},
      {"no row in use", database().settings(), false, "no row of Settings.kbx is marked Using"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.table = testing::SettingsTableFor(c.settings, c.in_use);
    // Text mode exits 2 with the message on stderr. JSON mode also exits 2 but prints JSON to
    // stdout that names the settings file and the error.
    EXPECT_EQ(Run({false, 10min}), 2);
    EXPECT_THAT(err_.str(), HasSubstr("dravo status: cannot read the state of Settings.kbx"));
    EXPECT_EQ(Run({true, 10min}), 2);
    const nlohmann::json json = nlohmann::json::parse(out_.str());
    EXPECT_EQ(json["settings"], "Settings.kbx");
    EXPECT_THAT(json["error"].get<std::string>(), HasSubstr(c.error));
    // The error must not echo the database password.
    if (!c.settings.password.empty()) {
      EXPECT_THAT(json["error"].get<std::string>(), ::testing::Not(HasSubstr(c.settings.password)));
    }
  }
}

// Every statement that is not a query fails on these connections: the command must not need one.
TEST_P(OperatorStatusTest, NeitherWritesNorLocks) {
  Bill("0", At(1, 11, 59, 0));
  db::QuilletDao agent;
  agent.ConDatabase = database().Connect();
  agent.LockTable("SP");
  // Every connection the command opens is wrapped in FailingConnection with fail_at 0.
  testing::WrappingFactory no_statements(odbc_, [](std::unique_ptr<db::Connection> c) {
    return std::make_unique<testing::FailingConnection>(std::move(c), 0);
  });
  // The command still succeeds and counts the pending bill, so it needed no non-query statement.
  EXPECT_EQ(Run({true, 10min}, no_statements), 0) << err_.str();
  EXPECT_EQ(nlohmann::json::parse(out_.str())["bills"]["pending"], 1);
  // The agent's lock on SP survives, and no lock appears on SR or Master.
  EXPECT_TRUE(agent.TriggerExists("SP"));
  EXPECT_FALSE(agent.TriggerExists("SR"));
  EXPECT_FALSE(agent.TriggerExists("Master"));
}

// Instantiated per database only, without the login variations.
DRAVO_INSTANTIATE_FOR_DATABASES(OperatorStatusTest);

}  // namespace
}  // namespace dravo::app
