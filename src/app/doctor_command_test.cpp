#include "app/doctor_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/doubles/fake_database.h"
#include "support/doubles/platform_doubles.h"

namespace dravo::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Status = DoctorCheck::Status;
using Failure = platform::TlsProbeResult::Failure;

struct DoctorFixture : ::testing::Test {
  testing::FakeDatabase database{db::Dialect::PostgreSql};
  testing::FakeClock clock;
  platform::TlsProbeResult probe;
  std::vector<std::string> drivers = {"PostgreSQL Unicode", "SQLite3"};
  DoctorServices services{database, clock, [this] { return drivers; },
                          [this](const std::string&, const std::string&, long) { return probe; },
                          [](const std::filesystem::path&) { return true; }};

  DoctorFixture() { clock.now.utc_offset_minutes = 345; }  // Nepal

  config::SettingsState Row(const std::string& driver) {
    config::SettingsState row;
    row.StrServerName = "db.example,5432";
    row.StrUserName = "clerk";
    row.StrPassword = "secret";
    row.StrDbase = "books";
    row.StrDriver = driver;
    return row;
  }
  static const DoctorCheck* Named(const std::vector<DoctorCheck>& checks, const std::string& name) {
    for (const DoctorCheck& check : checks) {
      if (check.name == name) return &check;
    }
    return nullptr;
  }
};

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
    probe = {c.failure, c.failure == Failure::None ? "" : "why", "127.0.0.1", c.tls, "2027-01-01"};
    const DoctorCheck check = CheckIrdAddress("https://ird.example", "ca.pem", 1000, services);
    EXPECT_EQ(check.status, c.status) << c.says;
    EXPECT_THAT(check.detail, HasSubstr(c.says));
    EXPECT_EQ(check.what_to_do.empty(), c.status == Status::Ok) << c.says;
  }
}

// A notification address is looked at with the system's CAs (never the IRD's CA file) and
// named, also in what failed, by its scheme and host alone.
TEST_F(DoctorFixture, ANotificationAddressIsCheckedWithoutShowingItsSecret) {
  const std::string url = "https://api.telegram.org/bot1:SECRET/sendMessage?chat_id=2";
  std::string ca_file_asked = "unset";
  services.probe = [&](const std::string&, const std::string& ca_file, long) {
    ca_file_asked = ca_file;
    return probe;
  };
  for (Failure failure : {Failure::None, Failure::Resolve, Failure::Certificate}) {
    probe = {failure, failure == Failure::None ? "" : "posting to " + url + " failed", "1.2.3.4",
             true, ""};
    const DoctorCheck check = CheckNotifyAddress(url, services);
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
  EXPECT_THAT(india.detail, HasSubstr("15 min behind"));
  const DoctorCheck east = CheckTimeZone(480);
  EXPECT_THAT(east.detail, HasSubstr("ahead of"));
  EXPECT_THAT(east.what_to_do, HasSubstr("no bill made in Nepal's time counts as real time"));
  EXPECT_THAT(CheckTimeZone(-300).detail, HasSubstr("UTC-05:00"));
}

TEST_F(DoctorFixture, AMissingDriverStopsBeforeAnyConnectionAndSkipsWhatNeedsIt) {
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
  EXPECT_EQ(database.connections_created, 0);
}

TEST_F(DoctorFixture, ARefusedLoginIsFailedAndNeverShowsThePassword) {
  database.refuse_open = true;
  const auto checks = CheckDatabase(Row("PostgreSQL Unicode"), ".", services);
  const DoctorCheck* login = Named(checks, "database login");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->status, Status::Failed);
  EXPECT_THAT(login->what_to_do, HasSubstr("ServerName, UserName, Password and Dbase"));
  EXPECT_EQ(Named(checks, "table SR")->status, Status::Skipped);
  const std::string report = DoctorReport("Settings.kbx", checks);
  EXPECT_THAT(report, ::testing::Not(HasSubstr("secret")));
  EXPECT_EQ(DoctorExitCode(checks), 1);
}

TEST_F(DoctorFixture, AValueTheDriverCannotTakeNamesTheColumn) {
  config::SettingsState row = Row("PostgreSQL Unicode");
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
  EXPECT_THAT(DoctorReport("S.kbx", warned), HasSubstr("warning  time zone         UTC\n"));
  EXPECT_THAT(DoctorReport("S.kbx", warned), HasSubstr("what to do: set it\n"));
  EXPECT_THAT(DoctorReport("S.kbx", warned), HasSubstr("No check failed; 1 warning(s)."));
  const auto json = nlohmann::json::parse(DoctorJson("S.kbx", warned));
  EXPECT_EQ(json["result"], "warning");
  EXPECT_EQ(json["settings"], "S.kbx");
  EXPECT_TRUE(json["checks"][0]["what_to_do"].is_null());
  EXPECT_EQ(json["checks"][1]["what_to_do"], "set it");

  std::vector<DoctorCheck> failed = warned;
  failed.push_back({"indexes", Status::Failed, "missing", "run it"});
  failed.push_back({"pending work", Status::Skipped, "not checked: x", ""});
  EXPECT_EQ(DoctorExitCode(failed), 1);
  EXPECT_EQ(nlohmann::json::parse(DoctorJson("S.kbx", failed))["result"], "failed");
  EXPECT_EQ(nlohmann::json::parse(DoctorJson("S.kbx", failed))["checks"][3]["status"], "skipped");
  EXPECT_THAT(DoctorReport("S.kbx", failed), HasSubstr("FAILED   indexes"));
  EXPECT_THAT(DoctorReport("S.kbx", failed), HasSubstr("--       pending work"));
  EXPECT_THAT(DoctorReport("S.kbx", failed), HasSubstr("1 check(s) failed, 1 warning(s)"));
}

}  // namespace
}  // namespace dravo::app
