/*
 * Tests the doctor's checks and their report against test doubles, with no real database, network
 * or clock. DoctorFixture builds the DoctorServices from its own members, and the lambdas read
 * those members when they are called, so a test sets `probe`, `drivers` or the fake database
 * before it calls a check. Results are found by check name, not by position, except where a test
 * pins the order. ScriptedSqlServer answers SQL Server catalogue queries by matching text in the
 * SQL and hands every other query to a fake database. SqlServerDoctor runs CheckDatabase against
 * it.
 */
#include "app/doctor_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/doubles/connection_wrapper.h"
#include "support/doubles/fake_database.h"
#include "support/doubles/platform_doubles.h"

namespace dravo::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Status = DoctorCheck::Status;
using Failure = platform::TlsProbeResult::Failure;

// The members are declared in this order because `services` holds references to `database` and
// `clock`, which must be built before it.
struct DoctorFixture : ::testing::Test {
  testing::FakeDatabase database{db::Dialect::PostgreSql};
  testing::FakeClock clock;
  platform::TlsProbeResult probe;
  std::vector<std::string> drivers = {"PostgreSQL Unicode", "SQLite3"};
  // The lambdas capture `this` instead of copies, so a change a test makes to `drivers` or `probe`
  // reaches the next call. `may_write` always answers true.
  DoctorServices services{database, clock, [this] { return drivers; },
                          [this](const std::string&, const std::string&, long) { return probe; },
                          [](const std::filesystem::path&) { return true; }};

  // 345 minutes is UTC+05:45, the offset CheckTimeZone accepts as Ok, so tests that do not aim at
  // the clock see no time-zone warning.
  DoctorFixture() { clock.now.utc_offset_minutes = 345; }  // Nepal

  // The password "secret" is searched for later to prove that no report shows it.
  config::SettingsState Row(const std::string& driver) {
    config::SettingsState row;
    row.StrServerName = "db.example,5432";
    row.StrUserName = "clerk";
    row.StrPassword = "secret";
    row.StrDbase = "books";
    row.StrDriver = driver;
    return row;
  }
  // Returns the first check with that exact name, or null. The pointer points into `checks`, so it
  // is valid only while that vector lives unchanged.
  static const DoctorCheck* Named(const std::vector<DoctorCheck>& checks, const std::string& name) {
    for (const DoctorCheck& check : checks) {
      if (check.name == name) return &check;
    }
    return nullptr;
  }
};

// Every URL here is https, so the "plain HTTP" warning can only come from the probe result's TLS
// flag being false, not from the address.
TEST_F(DoctorFixture, EachWayTheIrdAddressFailsIsNamedWithWhatToDo) {
  struct Case {
    Failure failure;
    bool tls;
    Status status;
    const char* says;
  } cases[] = {
      {Failure::None, true, Status::Ok, "certificate valid for the host until 2027-01-01"},
      {Failure::None, false, Status::Warning, "plain HTTP"},
      {Failure::Address, true, Status::Failed, "no usable address"},
      {Failure::Resolve, true, Status::Failed, "does not resolve"},
      {Failure::Connect, true, Status::Failed, "no connection"},
      {Failure::Handshake, true, Status::Failed, "TLS handshake with"},
      {Failure::Certificate, true, Status::Failed, "is not trusted with the CA file ca.pem"},
  };
  for (const Case& c : cases) {
    // Only a failed probe carries a message ("why"). The expiry date given here must show up in
    // the Ok detail.
    probe = {c.failure, c.failure == Failure::None ? "" : "why", "127.0.0.1", c.tls, "2027-01-01"};
    const DoctorCheck check = CheckIrdAddress("https://ird.example", "ca.pem", 1000, services);
    EXPECT_EQ(check.status, c.status) << c.says;
    EXPECT_THAT(check.detail, HasSubstr(c.says));
    // A what-to-do is present exactly when the status is not Ok, warnings included.
    EXPECT_EQ(check.what_to_do.empty(), c.status == Status::Ok) << c.says;
  }
}

// A notification address is looked at with the system's CAs (never the IRD's CA file) and
// named, also in what failed, by its scheme and host alone.
TEST_F(DoctorFixture, ANotificationAddressIsCheckedWithoutShowingItsSecret) {
  // The path and query hold a token, which must not appear in any name, detail or what-to-do.
  const std::string url = "https://api.telegram.org/bot1:SECRET/sendMessage?chat_id=2";
  std::string ca_file_asked = "unset";
  // `ca_file_asked` starts as "unset", so the final check also proves that the probe was called
  // and that it got an empty CA file.
  services.probe = [&](const std::string&, const std::string& ca_file, long) {
    ca_file_asked = ca_file;
    return probe;
  };
  for (Failure failure : {Failure::None, Failure::Resolve, Failure::Certificate}) {
    // The failure message repeats the whole URL, so the check must not copy the probe's message
    // into its text as it stands.
    probe = {failure, failure == Failure::None ? "" : "posting to " + url + " failed", "1.2.3.4",
             true, ""};
    const DoctorCheck check = CheckNotifyAddress(url, services);
    // Only the scheme and host make up the name, whether the probe succeeds or fails.
    EXPECT_EQ(check.name, "notification address https://api.telegram.org");
    EXPECT_EQ(check.status, failure == Failure::None ? Status::Ok : Status::Failed);
    EXPECT_THAT(check.detail + check.what_to_do, Not(HasSubstr("SECRET")));
  }
  EXPECT_EQ(ca_file_asked, "");
}

TEST_F(DoctorFixture, ATimeZoneOtherThanNepalsSaysWhatItDoesToTheRealTimeFlag) {
  EXPECT_EQ(CheckTimeZone(345).status, Status::Ok);
  const DoctorCheck utc = CheckTimeZone(0);
  EXPECT_EQ(utc.status, Status::Warning);
  EXPECT_THAT(utc.detail, HasSubstr("UTC+00:00, not Nepal's (+05:45)"));
  EXPECT_THAT(utc.what_to_do, HasSubstr("counts as real time"));
  const DoctorCheck india = CheckTimeZone(330);
  // 330 is India's +05:30; 345 − 330 = 15, so the clock is 15 minutes behind.
  EXPECT_THAT(india.detail, HasSubstr("15 min behind"));
  const DoctorCheck east = CheckTimeZone(480);
  // 480 (+08:00) is 135 minutes ahead, which the check words differently from being behind.
  EXPECT_THAT(east.detail, HasSubstr("ahead of"));
  EXPECT_THAT(east.what_to_do, HasSubstr("no bill made in Nepal's time counts as real time"));
  // A negative offset is written with a minus sign and zero-padded hours: −300 gives UTC-05:00.
  EXPECT_THAT(CheckTimeZone(-300).detail, HasSubstr("UTC-05:00"));
}

TEST_F(DoctorFixture, AMissingDriverStopsBeforeAnyConnectionAndSkipsWhatNeedsIt) {
  // "Oracle in OraClient" is not in `drivers`, so the driver check fails and lists the installed
  // drivers, joined by ", ".
  const auto checks = CheckDatabase(Row("Oracle in OraClient"), ".", services);
  ASSERT_NE(Named(checks, "ODBC driver"), nullptr);
  EXPECT_EQ(Named(checks, "ODBC driver")->status, Status::Failed);
  EXPECT_THAT(Named(checks, "ODBC driver")->detail,
              HasSubstr("installed: PostgreSQL Unicode, SQLite3"));
  for (const char* later :
       {"database login", "table SP", "IRD account", "indexes", "client times"}) {
    ASSERT_NE(Named(checks, later), nullptr) << later;
    EXPECT_EQ(Named(checks, later)->status, Status::Skipped) << later;
  }
  // No connection was ever created, which shows that the checks after the driver were skipped
  // without trying to log in.
  EXPECT_EQ(database.connections_created, 0);
}

TEST_F(DoctorFixture, ARefusedLoginIsFailedAndNeverShowsThePassword) {
  database.refuse_open = true;
  const auto checks = CheckDatabase(Row("PostgreSQL Unicode"), ".", services);
  const DoctorCheck* login = Named(checks, "database login");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->status, Status::Failed);
  // The what-to-do names the settings columns to correct, not their values.
  EXPECT_THAT(login->what_to_do, HasSubstr("ServerName, UserName, Password and Dbase"));
  EXPECT_EQ(Named(checks, "table SR")->status, Status::Skipped);
  const std::string report = DoctorReport("Settings.kbx", checks);
  EXPECT_THAT(report, ::testing::Not(HasSubstr("secret")));
  EXPECT_EQ(DoctorExitCode(checks), 1);
}

TEST_F(DoctorFixture, AValueTheDriverCannotTakeNamesTheColumn) {
  config::SettingsState row = Row("PostgreSQL Unicode");
  // In an ODBC connection string a ';' starts another key. The value check must run first and stop
  // everything after it, the driver check included.
  row.StrUserName = "clerk;Database=other";
  const auto checks = CheckDatabase(row, ".", services);
  EXPECT_EQ(checks.front().name, "settings values");
  EXPECT_EQ(checks.front().status, Status::Failed);
  EXPECT_THAT(checks.front().detail, HasSubstr("UserName"));
  EXPECT_EQ(Named(checks, "ODBC driver")->status, Status::Skipped);
}

TEST_F(DoctorFixture, TheReportTheJsonAndTheExitStatusAgree) {
  const std::vector<DoctorCheck> warned = {{"settings store", Status::Ok, "fine", ""},
                                           {"time zone", Status::Warning, "UTC", "set it"}};
  EXPECT_EQ(DoctorExitCode(warned), 0);
  // The status column is padded to nine characters ("warning  ", "FAILED   ", "--       "), and
  // the name to a fixed width before the detail.
  EXPECT_THAT(DoctorReport("S.kbx", warned), HasSubstr("warning  time zone         UTC\n"));
  EXPECT_THAT(DoctorReport("S.kbx", warned), HasSubstr("what to do: set it\n"));
  EXPECT_THAT(DoctorReport("S.kbx", warned), HasSubstr("No check failed; 1 warning(s)."));
  const auto json = nlohmann::json::parse(DoctorJson("S.kbx", warned));
  EXPECT_EQ(json["result"], "warning");
  EXPECT_EQ(json["settings"], "S.kbx");
  // An empty what-to-do becomes JSON null, not an empty string.
  EXPECT_TRUE(json["checks"][0]["what_to_do"].is_null());
  EXPECT_EQ(json["checks"][1]["what_to_do"], "set it");

  std::vector<DoctorCheck> failed = warned;
  failed.push_back({"indexes", Status::Failed, "missing", "run it"});
  failed.push_back({"pending work", Status::Skipped, "not checked: x", ""});
  EXPECT_EQ(DoctorExitCode(failed), 1);
  EXPECT_EQ(nlohmann::json::parse(DoctorJson("S.kbx", failed))["result"], "failed");
  // Index 3 is the Skipped check added above, in the order the checks were given.
  EXPECT_EQ(nlohmann::json::parse(DoctorJson("S.kbx", failed))["checks"][3]["status"], "skipped");
  EXPECT_THAT(DoctorReport("S.kbx", failed), HasSubstr("FAILED   indexes"));
  EXPECT_THAT(DoctorReport("S.kbx", failed), HasSubstr("--       pending work"));
  // Skipped checks count as neither failures nor warnings: four checks give 1 failed and 1
  // warning.
  EXPECT_THAT(DoctorReport("S.kbx", failed), HasSubstr("1 check(s) failed, 1 warning(s)"));
}

// A SQL Server as the doctor's catalogue queries see it, by what each query asks: the collation,
// version and VIEW SERVER STATE right, the columns' widths, and no index or trigger.
struct ScriptedSqlServer : db::ConnectionFactory {
  // Queries the script does not match fall through to this fake database.
  testing::FakeDatabase database{db::Dialect::SqlServer};
  std::string collation = "Latin1_General_CI_AS";
  std::string version = "10.50.6000.34";
  int view_server_state = 1;
  // nvarchar stores 2 bytes per character, so nvarchar(50) is 100 bytes.
  int text_width = 100;  // bytes of each text column (nvarchar(50))

  struct Connection : testing::ConnectionWrapper {
    Connection(std::unique_ptr<db::Connection> inner, ScriptedSqlServer& server)
        : ConnectionWrapper(std::move(inner)), server(server) {}
    // The first substring that matches decides the answer, so a query that contains several of
    // these strings gets the row of the earliest test below.
    RecordSet Query(std::string_view sql, const std::vector<Value>& params) override {
      const std::string text(sql);
      auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
      if (has("DATABASEPROPERTYEX"))
        return RecordSet({"c", "v", "s"},
                         {{Value::Text(server.collation), Value::Text(server.version),
                           Value::Integer(server.view_server_state)}});
      if (has("ProductVersion")) return RecordSet({"v"}, {{Value::Text(server.version)}});
      // The two number columns are 4 bytes wide. Only the three text columns follow `text_width`,
      // and those widths feed the index key sums.
      if (has("SELECT c.name, c.max_length")) {
        std::vector<std::vector<Value>> rows;
        for (const char* text_column : {"UserName", "Password", "Invoice_Number"})
          rows.push_back({Value::Text(text_column), Value::Integer(server.text_width)});
        rows.push_back({Value::Text("Response_Code"), Value::Integer(4)});
        rows.push_back({Value::Text("Voucher_No"), Value::Integer(4)});
        return RecordSet({"name", "max_length"}, rows);
      }
      if (has("HAS_PERMS_BY_NAME"))
        return RecordSet({"a", "b"}, {{Value::Integer(1), Value::Integer(1)}});
      if (has("@@VERSION")) return RecordSet({"v"}, {{Value::Text("Microsoft SQL Server")}});
      return ConnectionWrapper::Query(sql, params);
    }
    ScriptedSqlServer& server;
  };
  // Each connection wraps a fresh one from the fake database, so everything it does not script
  // behaves like that fake.
  std::unique_ptr<db::Connection> Create() override {
    return std::make_unique<Connection>(database.Create(), *this);
  }
};

struct SqlServerDoctor : DoctorFixture {
  ScriptedSqlServer server;
  DoctorServices sql_server{
      server, clock, [] { return std::vector<std::string>{"ODBC Driver 18 for SQL Server"}; },
      [this](const std::string&, const std::string&, long) { return probe; },
      [](const std::filesystem::path&) { return true; }};
  // `trust` sets the TrustServerCertificate choice, which decides the encryption check's status.
  std::vector<DoctorCheck> Run(bool trust = false) {
    config::SettingsState row = Row("ODBC Driver 18 for SQL Server");
    row.BlnTrustServerCertificate = trust;
    return CheckDatabase(row, ".", sql_server);
  }
};

TEST_F(SqlServerDoctor, ACaseSensitiveCollationFailsNamingIt) {
  // The "_CS_" part marks a case-sensitive collation, which fails and makes the report say the
  // agent will not work.
  server.collation = "Latin1_General_100_CS_AS";
  const auto checks = Run();
  ASSERT_NE(Named(checks, "collation"), nullptr);
  EXPECT_EQ(Named(checks, "collation")->status, Status::Failed);
  EXPECT_THAT(Named(checks, "collation")->detail, HasSubstr("Latin1_General_100_CS_AS"));
  EXPECT_THAT(DoctorReport("S.kbx", checks), HasSubstr("the agent will not work"));
}

TEST_F(SqlServerDoctor, AnOldServerAndALoginThatCannotSeeOtherSessionsAreWarnings) {
  auto checks = Run();
  EXPECT_EQ(Named(checks, "collation")->status, Status::Ok);
  EXPECT_EQ(Named(checks, "server version")->status, Status::Ok);
  EXPECT_EQ(Named(checks, "session view")->status, Status::Ok);
  // 10.50 is 2008 R2, the oldest version accepted without a warning. 10.0 is 2008, which is older.
  server.version = "10.0.6000.29";  // 2008
  server.view_server_state = 0;
  checks = Run();
  EXPECT_EQ(Named(checks, "server version")->status, Status::Warning);
  EXPECT_THAT(Named(checks, "server version")->detail, HasSubstr("older than 2008 R2"));
  EXPECT_EQ(Named(checks, "session view")->status, Status::Warning);
  EXPECT_THAT(Named(checks, "session view")->what_to_do, HasSubstr("GRANT VIEW SERVER STATE"));
}

// No index exists: each is recommended with its idempotent statement, unless its key would be
// wider than the server allows, which is named with the columns' widths instead.
TEST_F(SqlServerDoctor, AnIndexKeyOverTheLimitIsNamedInsteadOfRecommended) {
  // With the default 100-byte text columns, the SP key is 4 + 100 + 100 + 4 = 208 bytes, under
  // 900, so every index is recommended.
  auto checks = Run();
  const DoctorCheck* indexes = Named(checks, "indexes");
  ASSERT_NE(indexes, nullptr);
  EXPECT_EQ(indexes->status, Status::Warning);
  EXPECT_THAT(indexes->what_to_do,
              HasSubstr("IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE object_id = "
                        "OBJECT_ID('SP') AND name = 'IX_SP_Pending') CREATE INDEX IX_SP_Pending"));
  EXPECT_THAT(indexes->what_to_do, ::testing::Not(HasSubstr("do not create")));

  server.text_width = 510;  // nvarchar(255): 4 + 510 + 510 + 4 = 1,028 bytes > 900
  checks = Run();
  indexes = Named(checks, "indexes");
  EXPECT_EQ(indexes->status, Status::Warning);
  EXPECT_THAT(indexes->what_to_do,
              HasSubstr("do not create the key of the index on SP (Response_Code, UserName, "
                        "Password, Voucher_No) would be 1028 bytes (Response_Code 4, UserName "
                        "510, Password 510, Voucher_No 4), over the limit of 900 bytes of SQL "
                        "Server before 2016"));
  // The number's own index fits and is still recommended.
  EXPECT_THAT(indexes->what_to_do, HasSubstr("CREATE INDEX IX_SP_Invoice_Number"));
  // From major version 13 the limit is 1,700 bytes, so the 1,028-byte key fits and is recommended
  // again.
  server.version = "13.0.1601.5";  // 2016: 1,700 bytes
  EXPECT_THAT(Named(Run(), "indexes")->what_to_do, ::testing::Not(HasSubstr("do not create")));
}

TEST_F(SqlServerDoctor, Driver18sEncryptionAndACertificateFailureSayWhatToDo) {
  // Under the default (no trust) the driver checks the server's certificate, which is Ok. Trusting
  // it anyway is a warning.
  EXPECT_EQ(Named(Run(), "encryption")->status, Status::Ok);
  EXPECT_THAT(Named(Run(), "encryption")->detail, HasSubstr("checks the server's certificate"));
  const DoctorCheck trusted = *Named(Run(true), "encryption");
  EXPECT_EQ(trusted.status, Status::Warning);
  EXPECT_THAT(trusted.what_to_do, HasSubstr("could pose as the server"));

  server.database.refuse_open = true;
  // What the driver says when the server's self-signed certificate is not trusted.
  struct Refusing : db::ConnectionFactory {
    std::unique_ptr<db::Connection> Create() override {
      struct Connection : testing::ConnectionWrapper {
        using ConnectionWrapper::ConnectionWrapper;
        void Open(const std::string&) override {
          throw Error(
              "[Microsoft][ODBC Driver 18 for SQL Server]SSL Provider: The certificate chain was "
              "issued by an authority that is not trusted.");
        }
      };
      // A null inner connection is enough here, because Open throws before anything could reach
      // it.
      return std::make_unique<Connection>(nullptr);
    }
  } refusing;
  DoctorServices services = sql_server;
  // Copies the SQL Server services and changes only the connection factory, so the driver check
  // still passes and the login is the first step to fail.
  const DoctorServices with_refusal{refusing, clock, services.installed_drivers, services.probe,
                                    services.may_write};
  const auto checks = CheckDatabase(Row("ODBC Driver 18 for SQL Server"), ".", with_refusal);
  const DoctorCheck* login = Named(checks, "database login");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->status, Status::Failed);
  // The driver's untrusted-chain message is turned into two remedies: trust the certificate
  // through the option, or see to TLS 1.2.
  EXPECT_THAT(login->what_to_do, HasSubstr("--trust-server-certificate yes"));
  EXPECT_THAT(login->what_to_do, HasSubstr("TLS 1.2"));
}

// A failed clock check still lets the agent work, while a failed table-rights check does not. The
// exit code is 1 in both cases, so the wording, not the exit code, tells them apart.
TEST_F(DoctorFixture, OnlyAFailureTheAgentCannotWorkWithoutSaysItWillNotWork) {
  const std::vector<DoctorCheck> clock_only = {
      {"client times", Status::Failed, "ahead", "set the clock"},
      {"indexes", Status::Warning, "missing", "run it"}};
  EXPECT_THAT(DoctorReport("S.kbx", clock_only),
              HasSubstr("1 check(s) failed, 1 warning(s): the agent works, but fix the failures"));
  EXPECT_EQ(DoctorExitCode(clock_only), 1);
  std::vector<DoctorCheck> rights = clock_only;
  rights.push_back({"table rights", Status::Failed, "lacks UPDATE on Master", "GRANT"});
  EXPECT_THAT(DoctorReport("S.kbx", rights), HasSubstr("the agent will not work"));
}

}  // namespace
}  // namespace dravo::app
