// dravo doctor through the real binary, on PostgreSQL and SQLite through their ODBC drivers,
// a Settings.kbx written by dravo-settings and the IRD sandbox over HTTPS: a sound set-up passes,
// each broken one of the table is named by the check it breaks, and the sandbox never receives
// a request from the doctor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/agent_lock.h"
#include "support/services/child_process.h"
#include "support/services/sandbox_process.h"
#include "support/services/test_databases.h"
#include "support/doubles/test_env.h"

namespace dravo::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The set-up a case may break before the doctor runs.
struct DoctorSetup {
  TestDatabase& database;
  SettingsValues settings;               // what Settings.kbx is written with
  std::vector<std::string> environment;  // NAME=VALUE for the doctor
  bool trust_sandbox = true;             // give the sandbox's CA with --ca-file
  std::vector<std::string> cleanup;      // statements run by the superuser after the case
};

struct BrokenSetup {
  const char* name;
  bool postgresql_only;
  std::function<void(DoctorSetup&)> breaks;
  const char* failed_check;                    // the check that must fail
  const char* says;                            // part of its detail or what to do
  std::vector<std::string> also_failing = {};  // checks the same fault breaks too
};

const std::vector<BrokenSetup>& BrokenSetups() {
  static const std::vector<BrokenSetup> cases = {
      {"WrongLoginPassword", true, [](DoctorSetup& s) { s.settings.password = "not-the-password"; },
       "database login", "check ServerName, UserName, Password and Dbase"},
      {"WrongSettingsStorePassword", false,
       [](DoctorSetup& s) {
         s.environment.push_back("DRAVO_SETTINGS_PASSWORD=not-the-store-password");
       },
       "settings store", "DRAVO_SETTINGS_PASSWORD"},
      {"DriverMissing", false, [](DoctorSetup& s) { s.settings.driver = "No Such ODBC Driver"; },
       "ODBC driver", "\"No Such ODBC Driver\" is not installed"},
      {"ReturnsWithoutVoucherNo",
       false,
       [](DoctorSetup& s) {
         // SQLite refuses to drop an indexed column.
         s.database.admin().Execute("DROP INDEX SR_pending");
         s.database.admin().Execute("ALTER TABLE SR DROP COLUMN Voucher_No");
       },
       "table SR",
       "SR lacks Voucher_No",
       {"indexes"}},
      {"EmptyUrlAccount", false,
       [](DoctorSetup& s) { s.database.admin().Execute("DELETE FROM URLAccount"); }, "IRD account",
       "URLAccount has no account"},
      {"LoginWithoutTriggerRights", true,
       [](DoctorSetup& s) {
         // A login that may read and update the tables but owns none of them.
         const std::string role = "doctor_" + s.settings.database;
         s.database.admin().Execute("CREATE ROLE " + role + " LOGIN PASSWORD 'clerk-pass'");
         s.database.admin().Execute("GRANT SELECT, UPDATE ON SP, SR, Master, URLAccount TO " +
                                    role);
         s.settings.user = role;
         s.settings.password = "clerk-pass";
         s.cleanup = {"DROP OWNED BY " + role, "DROP ROLE " + role};
       },
       "lock triggers", "does not own table SP"},
      {"LoginWithoutUpdateOnMaster",
       true,
       [](DoctorSetup& s) {
         // Reads everything and updates SP and SR, but not Master.
         const std::string role = "clerk_" + s.settings.database;
         s.database.admin().Execute("CREATE ROLE " + role + " LOGIN PASSWORD 'clerk-pass'");
         s.database.admin().Execute("GRANT SELECT ON SP, SR, Master, URLAccount TO " + role);
         s.database.admin().Execute("GRANT UPDATE ON SP, SR TO " + role);
         s.settings.user = role;
         s.settings.password = "clerk-pass";
         s.cleanup = {"DROP OWNED BY " + role, "DROP ROLE " + role};
       },
       "table rights",
       "lacks UPDATE on Master",
       {"lock triggers"}},
      {"UntrustedIrdCertificate", false, [](DoctorSetup& s) { s.trust_sandbox = false; },
       "IRD address", "is not trusted with the system's trusted CAs"},
      {"ClientTimeInTheFuture", false,
       [](DoctorSetup& s) {
         StagedBill later;
         later.Invoice_Number = "INV-LATER";
         later.Voucher_No = 2;
         later.DateTimeClient = LocalTimeIn(2h);
         s.database.InsertBill(later);
       },
       "client times", "ahead of this computer's clock"},
  };
  return cases;
}

class DoctorE2eTest : public ::testing::TestWithParam<TestTarget> {
 protected:
  void SetUp() override {
    const std::string why = TestDatabase::UnavailableReason(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    SandboxOptions options;
    options.https = true;
    options.accounts = {StagedSandboxAccount()};
    sandbox_ = std::make_unique<SandboxProcess>(options);
  }

  // A sound set-up of the target (the staged account, one pending bill made now), broken by
  // `breaks`; runs the doctor with --json and returns its result and the parsed report.
  struct Run {
    CommandResult result;
    nlohmann::json report;
    std::filesystem::path settings;
  };
  Run Doctor(const std::function<void(DoctorSetup&)>& breaks) {
    // Kept until the next run or the end of the case, for what the case does after the doctor.
    database_ = TestDatabase::Create(GetParam());
    TestDatabase* database = database_.get();
    database->InsertUrlAccount(kStagedUser, kStagedPassword);
    StagedBill bill;
    bill.DateTimeClient = LocalTimeIn(-1s);
    database->InsertBill(bill);
    database->InsertMaster(1);
    DoctorSetup setup{*database, database->settings(), {}, true, {}};
    if (breaks) breaks(setup);

    const std::filesystem::path dir = MakeTempDir("dravo-doctor");
    const std::filesystem::path settings = dir / "Settings.kbx";
    CreateSettingsFile(settings, setup.settings);
    std::vector<std::string> args{"/usr/bin/env"};
    args.insert(args.end(), setup.environment.begin(), setup.environment.end());
    for (const std::string& arg :
         {BuiltBinary("dravo").string(), std::string("doctor"), std::string("--json"),
          std::string("--settings"), settings.string(), std::string("--ird-url"),
          sandbox_->BaseUrl(), std::string("--log-file"), (dir / "dravo.log").string()})
      args.push_back(arg);
    if (setup.trust_sandbox) {
      args.push_back("--ca-file");
      args.push_back(sandbox_->CaFile().string());
    }
    Run run{RunCommand(args), nullptr, settings};
    for (const std::string& statement : setup.cleanup) database->admin().Execute(statement);
    EXPECT_TRUE(nlohmann::json::accept(run.result.output))
        << run.result.output << run.result.errors;
    if (nlohmann::json::accept(run.result.output))
      run.report = nlohmann::json::parse(run.result.output);
    // The doctor writes no log: it only looks whether the folder could take one.
    EXPECT_FALSE(std::filesystem::exists(dir / "dravo.log"));
    return run;
  }

  static nlohmann::json CheckNamed(const nlohmann::json& report, const std::string& name) {
    for (const auto& check : report["checks"]) {
      if (check["check"] == name) return check;
    }
    return nullptr;
  }

  std::unique_ptr<SandboxProcess> sandbox_;
  std::unique_ptr<TestDatabase> database_;
};

TEST_P(DoctorE2eTest, ASoundSetupPassesAndTheIrdReceivesNothing) {
  const Run run = Doctor(nullptr);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.output << run.result.errors;
  for (const auto& check : run.report["checks"]) {
    EXPECT_THAT(check["status"].get<std::string>(), ::testing::AnyOf("ok", "warning")) << check;
  }
  for (const char* name :
       {"settings store", "settings values", "ODBC driver", "database login", "table SP",
        "table SR", "table Master", "table URLAccount", "IRD account", "lock triggers", "indexes",
        "pending work", "client times", "other agent", "IRD address", "time zone", "state folder",
        "log folder"})
    EXPECT_FALSE(CheckNamed(run.report, name).is_null()) << name;
  EXPECT_THAT(CheckNamed(run.report, "pending work")["detail"].get<std::string>(),
              HasSubstr("1 bill(s) and 0 return(s) pending"));
  EXPECT_THAT(CheckNamed(run.report, "IRD address")["detail"].get<std::string>(),
              HasSubstr("certificate valid for the host until"));
  EXPECT_THAT(run.result.output, ::testing::Not(HasSubstr(kStagedPassword)));
  // A TLS handshake and nothing else: no request line, header or body reached the sandbox.
  EXPECT_EQ(sandbox_->Requests().size(), 0u) << sandbox_->Requests().dump();
}

// An agent that holds the database is named, and the doctor takes nothing from it.
TEST_P(DoctorE2eTest, NamesTheAgentThatWorksOnTheDatabase) {
  db::AgentLock lock;
  std::unique_ptr<db::Connection> holder;
  const Run run = Doctor([&](DoctorSetup& s) {
    holder = s.database.Connect();
    ASSERT_FALSE(lock.Take(*holder, kStagedUser, "dravo test on host-a pid 42"));
  });
  EXPECT_EQ(run.result.exit_code, 0) << run.result.output << run.result.errors;
  const nlohmann::json check = CheckNamed(run.report, "other agent");
  EXPECT_EQ(check["status"], "ok") << check;
  EXPECT_THAT(check["detail"].get<std::string>(),
              HasSubstr("a Dravo agent works on this database and account"));
  EXPECT_THAT(check["detail"].get<std::string>(), HasSubstr("host-a")) << check;
  // Still held by its holder after the doctor's look.
  EXPECT_FALSE(lock.Take(*holder, kStagedUser, "dravo test on host-a pid 42"));
  EXPECT_TRUE(lock.held());
}

TEST_P(DoctorE2eTest, EachBrokenSetupIsNamedWithExitStatusOne) {
  if (GetParam() == TestTarget::PostgreSqlOwner)
    GTEST_SKIP() << "the broken set-ups run on the superuser's PostgreSQL and on SQLite";
  for (const BrokenSetup& broken : BrokenSetups()) {
    if (broken.postgresql_only && GetParam() == TestTarget::Sqlite) continue;
    SCOPED_TRACE(broken.name);
    const Run run = Doctor(broken.breaks);
    EXPECT_EQ(run.result.exit_code, 1) << run.result.output << run.result.errors;
    EXPECT_EQ(run.report["result"], "failed");
    const nlohmann::json check = CheckNamed(run.report, broken.failed_check);
    ASSERT_FALSE(check.is_null()) << run.result.output;
    EXPECT_EQ(check["status"], "failed") << check;
    EXPECT_THAT(check["detail"].get<std::string>() + " / " +
                    (check["what_to_do"].is_string() ? check["what_to_do"].get<std::string>() : ""),
                HasSubstr(broken.says));
    EXPECT_TRUE(check["what_to_do"].is_string()) << check;
    // Only the broken check (and those that could not run after it) fail.
    for (const auto& other : run.report["checks"]) {
      const std::string name = other["check"];
      if (name != broken.failed_check &&
          std::find(broken.also_failing.begin(), broken.also_failing.end(), name) ==
              broken.also_failing.end()) {
        EXPECT_NE(other["status"], "failed") << other;
      }
    }
  }
  EXPECT_EQ(sandbox_->Requests().size(), 0u) << sandbox_->Requests().dump();
}

// What the agent works despite: another program's trigger on SP that writes Master, and a
// missing index. Each is a warning that names what it found and what to do; the doctor passes.
TEST_P(DoctorE2eTest, AnotherProgramsTriggerAndAMissingIndexAreWarnings) {
  if (GetParam() == TestTarget::PostgreSqlOwner) GTEST_SKIP() << "as for the superuser";
  const Run run = Doctor([&](DoctorSetup& s) {
    if (GetParam() == TestTarget::Sqlite) {
      s.database.admin().Execute(
          "CREATE TRIGGER books_audit AFTER UPDATE ON SP BEGIN UPDATE Master SET Is_RealTime = "
          "Is_RealTime WHERE Voucher_No = NEW.Voucher_No; END");
    } else {
      s.database.admin().Execute(
          "CREATE FUNCTION books_audit() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN UPDATE "
          "Master SET Is_RealTime = Is_RealTime WHERE Voucher_No = NEW.Voucher_No; RETURN NEW; "
          "END'");
      s.database.admin().Execute(
          "CREATE TRIGGER books_audit AFTER UPDATE ON SP FOR EACH ROW EXECUTE FUNCTION "
          "books_audit()");
    }
    s.database.admin().Execute("DROP INDEX SP_pending");
  });
  EXPECT_EQ(run.result.exit_code, 0) << run.result.output << run.result.errors;
  EXPECT_EQ(run.report["result"], "warning");
  const nlohmann::json triggers = CheckNamed(run.report, "other triggers");
  EXPECT_EQ(triggers["status"], "warning") << triggers;
  EXPECT_THAT(triggers["detail"].get<std::string>(), HasSubstr("books_audit on "));
  EXPECT_THAT(triggers["detail"].get<std::string>(), HasSubstr(": writes Master"));
  EXPECT_THAT(triggers["what_to_do"].get<std::string>(), HasSubstr("have books_audit leave"));
  const nlohmann::json indexes = CheckNamed(run.report, "indexes");
  EXPECT_EQ(indexes["status"], "warning") << indexes;
  EXPECT_THAT(indexes["detail"].get<std::string>(),
              HasSubstr("each poll for pending rows reads the whole table"));
  EXPECT_THAT(indexes["what_to_do"].get<std::string>(),
              HasSubstr("CREATE INDEX SP_pending ON SP (Response_Code, UserName, Password, "
                        "Voucher_No);"));
  EXPECT_EQ(CheckNamed(run.report, "table rights")["status"], "ok");
}

TEST_P(DoctorE2eTest, TheReportForPeopleSaysWhatToDoUnderEachFailure) {
  if (GetParam() == TestTarget::PostgreSqlOwner) GTEST_SKIP() << "as for the superuser";
  const Run run =
      Doctor([](DoctorSetup& s) { s.database.admin().Execute("DROP INDEX SR_pending"); });
  ASSERT_EQ(run.result.exit_code, 0);
  const std::string statement =
      "CREATE INDEX SR_pending ON SR (Response_Code, UserName, Password, Voucher_No);";
  EXPECT_THAT(CheckNamed(run.report, "indexes")["what_to_do"].get<std::string>(),
              HasSubstr(statement));
  // The agent says the same once at start.
  const std::filesystem::path log = run.settings.parent_path() / "agent.log";
  std::vector<std::string> agent{BuiltBinary("dravo").string(),
                                 "--headless",
                                 "--once",
                                 "--settings",
                                 run.settings.string(),
                                 "--ird-url",
                                 sandbox_->BaseUrl(),
                                 "--ca-file",
                                 sandbox_->CaFile().string(),
                                 "--log-file",
                                 log.string()};
  for (const std::string& arg : NetworkArgs()) agent.push_back(arg);
  const CommandResult once = RunCommand(agent);
  EXPECT_EQ(once.exit_code, 0) << once.errors;
  std::ifstream in(log);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(logged, HasSubstr("the recommended index on SR (Response_Code, UserName, Password, "
                                "Voucher_No) is missing"));
  EXPECT_THAT(logged, HasSubstr(statement));
  EXPECT_THAT(logged, ::testing::Not(HasSubstr("index on SP")));
  const std::filesystem::path settings = MakeTempDir("dravo-doctor-text") / "Settings.kbx";
  // Without --json and without a settings store: the store fails, the database checks are not
  // made, and the report still ends with its summary.
  CommandResult text =
      RunCommand({BuiltBinary("dravo").string(), "doctor", "--settings", settings.string(),
                  "--ird-url", sandbox_->BaseUrl(), "--ca-file", sandbox_->CaFile().string()});
  EXPECT_EQ(text.exit_code, 1) << text.errors;
  EXPECT_THAT(text.output, HasSubstr("FAILED   settings store"));
  EXPECT_THAT(text.output, HasSubstr("what to do: give the right file with --settings"));
  EXPECT_THAT(text.output, HasSubstr("--       database login    not checked: the settings store"));
  EXPECT_THAT(text.output, HasSubstr("ok       IRD address"));
  EXPECT_THAT(text.output, HasSubstr("1 check(s) failed"));
  EXPECT_THAT(text.output, HasSubstr("the agent will not work until the failed checks are fixed"));

  // A store named without a folder: the state folder is the current one, as the agent's.
  CommandResult relative = RunCommand(
      {"/bin/sh", "-c",
       "cd \"$1\" && exec \"$2\" doctor --settings Settings.kbx --ird-url \"$3\" --ca-file \"$4\"",
       "sh", run.settings.parent_path().string(), BuiltBinary("dravo").string(),
       sandbox_->BaseUrl(), sandbox_->CaFile().string()});
  EXPECT_THAT(relative.output, HasSubstr("ok       state folder      . can be written"))
      << relative.output << relative.errors;
}

INSTANTIATE_TEST_SUITE_P(Databases, DoctorE2eTest,
                         ::testing::Values(TestTarget::PostgreSql, TestTarget::PostgreSqlOwner,
                                           TestTarget::Sqlite),
                         TargetName);

}  // namespace
}  // namespace dravo::testing
