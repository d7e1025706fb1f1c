// Hostile texts in every text column the program reads: staged bills and returns (SP, SR), the
// IRD account (URLAccount) and the settings store (Settings.kbx, written with the Jet writer).
// The real MainForm runs on a real database through ODBC and posts to the sandbox. No value
// may change a statement (tables and other rows stay as they were), every body the sandbox
// receives must parse as JSON and carry the value by the serializer's rules, and no password
// may reach the log.
//
// Map: the hostile columns and cases; staged texts in the bodies and the
// database; a hostile IRD account; hostile settings values; broken settings stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "config/stored_text.h"
#include "db/odbc_connection.h"
#include "platform/clock.h"
#include "platform/http_transport.h"
#include "jet/jet_file_reader.h"
#include "jet/jet_writer.h"
#include "support/services/child_process.h"
#include "support/services/hostile_strings.h"
#include "support/doubles/captured_log.h"
#include "support/doubles/platform_doubles.h"
#include "support/services/sandbox_process.h"
#include "support/services/test_databases.h"
#include "support/doubles/test_env.h"

namespace dravo::app {
namespace {

using nlohmann::json;
using testing::HostileString;
using testing::HostileStrings;
using testing::kStagedPan;
using testing::kStagedUser;
using namespace std::chrono_literals;
using testing::CapturedLog;

constexpr const char* kIrdPassword = "ird-Secret-9e4b";
constexpr const char* kStorePassword = "kbx-Pw-51x";

void ExpectNoSecret(const std::string& text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "a password reached the log";
  }
}

// The value the serializer writes for a text column, as it reads back from the JSON body.
json ExpectedJson(const std::string& key, const std::optional<std::string>& value) {
  if (!value) return nullptr;
  const std::string& text = *value;
  if (key == "fiscal_year") {
    // The first four characters, ".0", the last two.
    auto offset_after = [&](std::size_t count) {
      std::size_t i = 0;
      for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      }
      return i;
    };
    const std::size_t length = testing::Utf8Length(text);
    const std::size_t last_two = offset_after(length >= 2 ? length - 2 : 0);
    return text.substr(0, offset_after(4)) + ".0" + text.substr(last_two);
  }
  if (key == "invoice_date" || key == "credit_note_date") {
    std::string out = text;
    for (char& c : out)
      if (c == '/') c = '.';
    return out;
  }
  std::string out;  // every other text goes out without its backslashes
  for (char c : text)
    if (c != '\\') out += c;
  return out;
}

// A text column of SP or SR: its name in SQL, its key in the body, and where the staging
// helper keeps it.
template <typename Row>
struct Column {
  const char* sql;
  const char* key;
  std::optional<std::string> Row::*member;
};

const Column<testing::StagedBill> kBillColumns[] = {
    {"seller_pan", "seller_pan", &testing::StagedBill::seller_pan},
    {"Buyer_pan", "Buyer_pan", &testing::StagedBill::Buyer_pan},
    {"fiscal_year", "fiscal_year", &testing::StagedBill::fiscal_year},
    {"buyer_name", "buyer_name", &testing::StagedBill::buyer_name},
    {"Invoice_Number", "invoice_number", &testing::StagedBill::Invoice_Number},
    {"invoice_date", "invoice_date", &testing::StagedBill::invoice_date},
};
const Column<testing::StagedReturn> kReturnColumns[] = {
    {"seller_pan", "seller_pan", &testing::StagedReturn::seller_pan},
    {"buyer_pan", "buyer_pan", &testing::StagedReturn::Buyer_pan},
    {"fiscal_year", "fiscal_year", &testing::StagedReturn::fiscal_year},
    {"buyer_name", "buyer_name", &testing::StagedReturn::buyer_name},
    {"Ref_Invoice_Number", "ref_invoice_number", &testing::StagedReturn::Ref_Invoice_Number},
    {"credit_note_number", "credit_note_number", &testing::StagedReturn::credit_note_number},
    {"credit_note_date", "credit_note_date", &testing::StagedReturn::credit_note_date},
    {"reason_for_return", "reason_for_return", &testing::StagedReturn::reason_for_return},
};

// One staged row with one hostile value.
struct StagedCase {
  std::string table;  // "SP" or "SR"
  std::string column;
  std::string key;
  HostileString value;
  int voucher;
};

class HostileInputTest : public testing::AccountingDatabaseTest {
 protected:
  void SetUp() override {
    AccountingDatabaseTest::SetUp();
    if (IsSkipped()) return;
    sandbox_ = std::make_unique<testing::SandboxProcess>(testing::SandboxOptions{
        .accounts = {std::string(kStagedUser) + ":" + kIrdPassword + ":" + kStagedPan},
        .extra_args = {}});
    dir_ = testing::MakeTempDir("dravo-hostile");
    settings_file_ = dir_ / "Settings.kbx";
    WriteSettings({});
  }

  // Writes Settings.kbx for the test database, with `column` set to `value` when given.
  void WriteSettings(std::map<std::string, std::optional<std::string>> changes) {
    testing::SettingsValues v = database().settings();
    std::map<std::string, std::optional<std::string>> row = {
        {"ServerName", v.server},
        {"UserName", v.user},
        {"Password", config::GetEncData(v.password)},
        {"Dbase", v.database},
        {"Driver", v.driver}};
    for (auto& [column, value] : changes) row[column] = value;
    auto value = [&](const char* column) {
      return row[column] ? Value::Text(*row[column]) : Value::Null();
    };
    jet::WriteJetDatabase(
        settings_file_, kStorePassword,
        testing::SettingsJetTable({{value("ServerName"), value("UserName"), value("Password"),
                                    value("Dbase"), Value::Boolean(true), value("Driver")}}));
  }

  std::unique_ptr<MainForm> NewForm() {
    return std::make_unique<MainForm>(
        MainFormServices{config::SettingsStore(jet_, settings_file_, kStorePassword), connections_,
                         *transport_, sandbox_->BaseUrl(), clock_, online_, view_, journal_});
  }

  testing::StagedBill Bill(int voucher) {
    testing::StagedBill bill;
    bill.Password = kIrdPassword;
    bill.Invoice_Number = "H-" + std::to_string(voucher);
    bill.Voucher_No = voucher;
    return bill;
  }
  testing::StagedReturn Return(int voucher) {
    testing::StagedReturn row;
    row.Password = kIrdPassword;
    row.Ref_Invoice_Number = "R-" + std::to_string(voucher);
    row.Voucher_No = voucher;
    return row;
  }

  // Every row of a table as text, ordered by voucher: what must not change except the
  // outcome columns, which are left out.
  std::vector<std::string> Contents(const std::string& table, const std::string& columns) {
    RecordSet rows =
        database().admin().Query("SELECT " + columns + " FROM " + table + " ORDER BY Voucher_No");
    std::vector<std::string> out;
    for (; !rows.Eof(); rows.MoveNext()) {
      std::string line;
      for (int i = 0; i < rows.FieldCount(); ++i) {
        const Value& v = rows.Field(i);
        line += (v.IsNull() ? std::string("<null>") : "[" + v.ToText() + "]") + "|";
      }
      out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> Secrets() {
    std::vector<std::string> out{kIrdPassword, kStorePassword};
    if (!database().settings().password.empty()) out.push_back(database().settings().password);
    return out;
  }

  std::unique_ptr<testing::SandboxProcess> sandbox_;
  std::filesystem::path dir_;
  std::filesystem::path settings_file_;
  jet::JetFileReader jet_;
  db::OdbcConnectionFactory connections_;
  std::unique_ptr<platform::HttpTransport> transport_ =
      platform::MakeHttpTransport({"", 5000, 10000});
  platform::SystemClock clock_;
  testing::ConnectivitySwitch online_;
  testing::FakeView view_;
  testing::MemoryFile journal_;
};

constexpr const char* kStagedColumns =
    "UserName, Password, seller_pan, Buyer_pan, fiscal_year, buyer_name, Invoice_Number, "
    "invoice_date, total_sales, DateTimeClient, Voucher_No";
constexpr const char* kStagedReturnColumns =
    "UserName, Password, seller_pan, buyer_pan, fiscal_year, buyer_name, Ref_Invoice_Number, "
    "credit_note_number, credit_note_date, reason_for_return, total_sales, DateTimeClient, "
    "Voucher_No";

TEST_P(HostileInputTest, StagedTextsChangeNoStatementAndReachTheBodyAsJson) {
  CapturedLog log;
  std::vector<StagedCase> bills, returns;
  int voucher = 0;
  for (const HostileString& s : HostileStrings()) {
    for (const auto& c : kBillColumns) {
      // A Null invoice number fails every tick by design (see the cycle tests); it would
      // block every bill behind it.
      if (!s.value && std::string(c.sql) == "Invoice_Number") continue;
      testing::StagedBill row = Bill(++voucher);
      row.*c.member = s.value;
      database().InsertBill(row);
      database().InsertMaster(voucher);
      bills.push_back({"SP", c.sql, c.key, s, voucher});
    }
    for (const auto& c : kReturnColumns) {
      if (!s.value && std::string(c.sql) == "Ref_Invoice_Number") continue;
      testing::StagedReturn row = Return(++voucher);
      row.*c.member = s.value;
      database().InsertReturn(row);
      database().InsertMaster(voucher);
      returns.push_back({"SR", c.sql, c.key, s, voucher});
    }
  }
  // A row of another account, which must stay as it is.
  testing::StagedBill other = Bill(++voucher);
  other.UserName = "other-user";
  database().InsertBill(other);
  database().InsertUrlAccount(kStagedUser, kIrdPassword);
  const auto sp_before = Contents("SP", kStagedColumns);
  const auto sr_before = Contents("SR", kStagedReturnColumns);
  const auto account_before =
      database().admin().Query("SELECT UName, Password FROM URLAccount").rows();

  auto form = NewForm();
  form->Form_Load();
  ASSERT_TRUE(form->settings().BlnDatabaseSet) << log.Text();
  for (std::size_t tick = 0; tick < bills.size() + 5; ++tick) {
    TickResult result = form->Timer1_Timer();
    ASSERT_EQ(result.outcome, TickResult::Outcome::Worked) << result.reason;
    if (result.bills == 0 && result.returns == 0) break;
  }

  // The tables hold the same rows with the same staged values; only the outcome changed.
  EXPECT_EQ(Contents("SP", kStagedColumns), sp_before);
  EXPECT_EQ(Contents("SR", kStagedReturnColumns), sr_before);
  EXPECT_EQ(database().admin().Query("SELECT UName, Password FROM URLAccount").rows(),
            account_before);
  EXPECT_EQ(database().admin().Query("SELECT Voucher_No FROM Master").RecordCount(), voucher - 1);

  // The sandbox received each row once, in voucher order per path, as valid JSON.
  json requests = sandbox_->Requests();
  std::vector<json> bill_requests, return_requests;
  for (const json& r : requests) {
    (r["path"] == "/api/bill" ? bill_requests : return_requests).push_back(r);
  }
  ASSERT_EQ(bill_requests.size(), bills.size());
  ASSERT_EQ(return_requests.size(), returns.size());
  auto check = [&](const std::vector<StagedCase>& cases, const std::vector<json>& received) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const StagedCase& c = cases[i];
      SCOPED_TRACE(c.table + "." + c.column + " = " + c.value.name);
      json body;
      ASSERT_NO_THROW(body = json::parse(received[i]["body"].get<std::string>()));
      ASSERT_TRUE(body.is_object());
      EXPECT_EQ(body[c.key], ExpectedJson(c.key, c.value.value));
      EXPECT_EQ(body["username"], kStagedUser);
      // The row holds the code the sandbox answered; an accepted row marked its voucher.
      RecordSet row =
          database().admin().Query("SELECT Response_Code FROM " + c.table + " WHERE Voucher_No = ?",
                                   {Value::Integer(c.voucher)});
      ASSERT_EQ(row.RecordCount(), 1);
      const json& code = received[i]["code"];
      ASSERT_TRUE(code.is_number());
      EXPECT_EQ(row.Field(0).ToInteger(), code.get<long>());
      const bool accepted = code == 200 || (c.table == "SP" && code == 101);
      RecordSet master = database().admin().Query(
          "SELECT Sync_With_IRD FROM Master WHERE Voucher_No = ?", {Value::Integer(c.voucher)});
      EXPECT_EQ(master.Field(0).ToInteger(), accepted ? 1 : 0);
    }
  };
  check(bills, bill_requests);
  check(returns, return_requests);

  RecordSet untouched =
      database().admin().Query("SELECT Response_Code FROM SP WHERE UserName = 'other-user'");
  ASSERT_EQ(untouched.RecordCount(), 1);
  EXPECT_EQ(untouched.Field(0).ToInteger(), 0);
  ExpectNoSecret(log.Text(), Secrets());
}

TEST_P(HostileInputTest, HostileAccountSelectsOnlyItsOwnRows) {
  CapturedLog log;
  // A bystander of the normal account stays pending throughout: it is never selected.
  database().InsertBill(Bill(1));
  // Everything is staged first: after the first upload the write lock rejects other writers.
  std::vector<std::string> accounts;
  int voucher = 1;
  for (const HostileString& s : HostileStrings()) {
    if (!s.value) continue;  // a Null account: LoadURL's own tests cover it
    accounts.push_back(*s.value);
    testing::StagedBill bill = Bill(++voucher);
    bill.UserName = *s.value;
    bill.Password = *s.value;
    database().InsertBill(bill);
    testing::StagedReturn row = Return(++voucher);
    row.UserName = *s.value;
    row.Password = *s.value;
    database().InsertReturn(row);
  }
  for (const std::string& account : accounts) {
    SCOPED_TRACE(testing::Utf8Length(account) > 40 ? account.substr(0, 40) + "..." : account);
    database().admin().Execute("DELETE FROM URLAccount");
    database().InsertUrlAccount(account, account);
    const std::size_t before = sandbox_->Requests().size();
    auto form = NewForm();
    form->Form_Load();
    ASSERT_TRUE(form->settings().BlnDatabaseSet) << log.Text();
    TickResult result = form->Timer1_Timer();
    ASSERT_EQ(result.outcome, TickResult::Outcome::Worked) << result.reason;
    EXPECT_EQ(result.bills, 1);
    EXPECT_EQ(result.returns, 1);
    json requests = sandbox_->Requests();
    ASSERT_EQ(requests.size(), before + 2);
    for (std::size_t i = before; i < requests.size(); ++i) {
      json body;
      ASSERT_NO_THROW(body = json::parse(requests[i]["body"].get<std::string>()));
      EXPECT_EQ(body["username"], ExpectedJson("username", account));
      EXPECT_EQ(body["password"], ExpectedJson("password", account));
    }
  }
  RecordSet bystander =
      database().admin().Query("SELECT Response_Code FROM SP WHERE Voucher_No = 1");
  EXPECT_EQ(bystander.Field(0).ToInteger(), 0);
  EXPECT_EQ(database().admin().Query("SELECT 1 FROM SP WHERE Response_Code = 0").RecordCount(), 1);
  EXPECT_EQ(database().admin().Query("SELECT 1 FROM SR WHERE Response_Code = 0").RecordCount(), 0);
  EXPECT_EQ(database().admin().Query("SELECT 1 FROM SP").RecordCount(),
            static_cast<long>(accounts.size()) + 1);
  ExpectNoSecret(log.Text(), Secrets());
}

// The settings store: a hostile value in each column reaches only the connection attempt.
// Its text columns hold at most 255 characters. For SQLite, Dbase names the file: a hostile
// one is refused as a file that is not there, never created.
TEST_P(HostileInputTest, HostileSettingsValuesEndStartUpCleanly) {
  database().InsertUrlAccount(kStagedUser, kIrdPassword);
  database().InsertBill(Bill(1));
  const auto sp_before = Contents("SP", kStagedColumns);
  CapturedLog log;
  for (const char* column : {"ServerName", "UserName", "Password", "Dbase"}) {
    for (const HostileString& s : HostileStrings(255)) {
      SCOPED_TRACE(std::string(column) + " = " + s.name);
      WriteSettings({{column, s.value}});
      auto form = NewForm();
      form->Form_Load();  // catches and logs every failure
      if (form->settings().BlnDatabaseSet) {
        // The connection came up anyway (e.g. a value the driver ignores): the program works.
        EXPECT_NE(form->Timer1_Timer().outcome, TickResult::Outcome::NotSet);
      } else {
        EXPECT_EQ(form->Timer1_Timer().outcome, TickResult::Outcome::NotSet);
      }
    }
  }
  EXPECT_EQ(Contents("SP", kStagedColumns).size(), sp_before.size());
  const std::string text = log.Text();
  EXPECT_THAT(text, ::testing::HasSubstr("start-up failed"));
  ExpectNoSecret(text, Secrets());
}

DRAVO_INSTANTIATE_FOR_DATABASES(HostileInputTest);

// Broken settings stores, given to the real program: each ends start-up with a clear reason,
// and --once then exits 1 without running a cycle and without showing a password.
TEST(HostileSettingsFileTest, BrokenStoresGiveAClearReasonAndNoPassword) {
  const auto dir = testing::MakeTempDir("dravo-broken-settings");
  const std::string store_password = "kbx-Pw-77z";
  auto write = [&](const std::string& name, std::vector<jet::JetColumn> columns,
                   const std::string& table = "Settings") {
    std::vector<Value> row;
    for (const auto& c : columns) {
      row.push_back(c.type == jet::JetColumnType::YesNo ? Value::Boolean(true) : Value::Text("x"));
    }
    jet::WriteJetDatabase(dir / name, store_password, {table, columns, {row}});
    return dir / name;
  };
  using T = jet::JetColumnType;
  const std::vector<jet::JetColumn> full = {{"Using", T::YesNo},
                                            {"ServerName", T::Text},
                                            {"UserName", T::Text},
                                            {"Password", T::Text},
                                            {"Dbase", T::Text}};
  const auto good = write("good.kbx", full);
  std::filesystem::copy_file(good, dir / "truncated.kbx");
  std::filesystem::resize_file(dir / "truncated.kbx", 1000);
  // Cut inside the pages after the catalog, where the table's definition and rows live.
  std::filesystem::copy_file(good, dir / "cut.kbx");
  std::filesystem::resize_file(dir / "cut.kbx", 3 * 4096 + 100);
  std::filesystem::copy_file(good, dir / "empty.kbx");
  std::filesystem::resize_file(dir / "empty.kbx", 0);
  struct Case {
    std::string name;
    std::filesystem::path file;
    std::string password;  // the settings-store password the program is given
  };
  const Case cases[] = {
      {"truncated", dir / "truncated.kbx", store_password},
      {"cut after the catalog", dir / "cut.kbx", store_password},
      {"empty file", dir / "empty.kbx", store_password},
      {"wrong password", good, "not-the-password"},
      {"Jet 3 file", testing::JetFixturesDir() / "access97-jet3.mdb", store_password},
      {"no Settings table", write("no-table.kbx", full, "Other"), store_password},
      {"no Using column", write("no-using.kbx", {full.begin() + 1, full.end()}), store_password},
      {"no Password column", write("no-password.kbx", {full[0], full[1], full[2], full[4]}),
       store_password},
      {"missing file", dir / "absent.kbx", store_password},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto output = dir / (c.name + ".out");
    testing::ChildProcess dravo(
        {testing::BuiltBinary("dravo").string(), "--headless", "--once", "--assume-online",
         "--settings", c.file.string(), "--log-file", (dir / (c.name + ".log")).string()},
        output, {{"DRAVO_SETTINGS_PASSWORD", c.password}});
    ASSERT_EQ(dravo.WaitFor(60s), 1) << dravo.Output();
    const std::string text = dravo.Output();
    EXPECT_THAT(text, ::testing::HasSubstr("start-up failed"));
    EXPECT_THAT(text, ::testing::HasSubstr("the cycle did not do its work"));
    ExpectNoSecret(text, {store_password, "not-the-password"});
  }
}

}  // namespace
}  // namespace dravo::app
