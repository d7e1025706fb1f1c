// The operator's commands without a database: their command line, the advice for each IRD
// code, and how the status is judged and printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/operator_command.h"
#include "app/options.h"
#include "app/status_command.h"

namespace dravo::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds argv as a real command line arrives, with "dravo" first as the program name. The c_str
// pointers stay valid because args lives until ParseOptions returns.
ParsedOptions Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "dravo");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

// --notify may be given more than once, is https (or this computer) only, and is taken over by
// --install-service with the thresholds; dravo notify-test takes it on either side.
TEST(OperatorOptions, NotificationAddressesAndThresholds) {
  ParsedOptions agent =
      Parse({"--notify", "https://ntfy.sh/shop-a", "--notify", "http://127.0.0.1:9/x",
             "--notify-format", "text", "--notify-ird-after", "2m", "--notify-daily", "19:30"});
  ASSERT_TRUE(agent.options);
  EXPECT_EQ(agent.options->notify.urls,
            (std::vector<std::string>{"https://ntfy.sh/shop-a", "http://127.0.0.1:9/x"}));
  EXPECT_TRUE(agent.options->notify.text);
  EXPECT_EQ(agent.options->notify.ird_unreachable, std::chrono::minutes(2));
  // Options that are not given keep their defaults: 5 minutes for the database and 10 minutes for
  // pending age.
  EXPECT_EQ(agent.options->notify.database_unreachable, std::chrono::minutes(5));
  EXPECT_EQ(agent.options->notify.max_pending_age, std::chrono::minutes(10));
  // "19:30" becomes 19 * 60 + 30 = 1170 minutes after midnight.
  EXPECT_EQ(agent.options->notify.daily_minute, 19 * 60 + 30);

  // Each list is parsed alone and must fail: plain http to a remote host, an hour past 23, and a
  // format other than json or text.
  for (const auto& refused : {std::vector<std::string>{"--notify", "http://ntfy.sh/SECRET"},
                              std::vector<std::string>{"--notify-daily", "25:00"},
                              std::vector<std::string>{"--notify-format", "xml"}})
    EXPECT_FALSE(Parse(refused).options) << refused[0];

  // notify-test falls through to the main app, so --notify works before or after the subcommand's
  // name.
  for (const auto& args :
       {std::vector<std::string>{"notify-test", "--notify", "https://a.example/1"},
        std::vector<std::string>{"--notify", "https://a.example/1", "notify-test"}}) {
    ParsedOptions test = Parse(args);
    ASSERT_TRUE(test.options);
    EXPECT_EQ(test.options->command, Command::NotifyTest);
    EXPECT_EQ(test.options->notify.urls, std::vector<std::string>{"https://a.example/1"});
  }

  // With --install-service, the given notification options are copied into service_options as name
  // then value. The service name B itself is not copied.
  ParsedOptions install = Parse({"--install-service", "B", "--notify", "https://a.example/1",
                                 "--notify", "https://b.example/2", "--notify-ird-after", "1m"});
  ASSERT_TRUE(install.options);
  EXPECT_EQ(install.options->service_options,
            (std::vector<std::string>{"--notify", "https://a.example/1", "--notify",
                                      "https://b.example/2", "--notify-ird-after", "1m"}));
}

TEST(OperatorOptions, SubcommandsTakeTheirOptionsAndTheSettingsOnEitherSide) {
  // With no subcommand the command stays Agent, and agent-only options such as --status-file are
  // taken.
  ParsedOptions agent =
      Parse({"--settings", "/etc/dravo/a/Settings.kbx", "--status-file", "/run/a.json"});
  ASSERT_TRUE(agent.options);
  EXPECT_EQ(agent.options->command, Command::Agent);
  EXPECT_EQ(agent.options->status_file, "/run/a.json");

  // --settings is bound both in the main app and in the status subcommand, so either position
  // yields the same path.
  for (const auto& args :
       {std::vector<std::string>{"status", "--settings", "/x/Settings.kbx", "--json"},
        std::vector<std::string>{"--settings", "/x/Settings.kbx", "status", "--json"}}) {
    ParsedOptions status = Parse(args);
    ASSERT_TRUE(status.options);
    EXPECT_EQ(status.options->command, Command::Status);
    EXPECT_EQ(status.options->settings, "/x/Settings.kbx");
    EXPECT_TRUE(status.options->status.json);
    // The status limit defaults to 10 minutes when --max-pending-age is not given.
    EXPECT_EQ(status.options->status.max_pending_age, std::chrono::minutes(10));
  }

  // Comma-separated and repeated --code values merge into one list of three. The invoice text,
  // with its quote and dashes, is kept exactly as given.
  ParsedOptions retry = Parse({"retry", "--code", "100,104", "--code", "105", "--returns",
                               "--invoice", "SI-1'; --", "--dry-run"});
  ASSERT_TRUE(retry.options);
  EXPECT_EQ(retry.options->command, Command::Retry);
  EXPECT_EQ(retry.options->retry.codes, (std::vector<std::string>{"100", "104", "105"}));
  EXPECT_TRUE(retry.options->retry.returns);
  EXPECT_FALSE(retry.options->retry.bills);
  EXPECT_EQ(retry.options->retry.invoice, "SI-1'; --");
  EXPECT_TRUE(retry.options->retry.dry_run);
}

TEST(OperatorOptions, ReportAndCheckTakeTheirOptionsAndTheStateFolder) {
  // A real folder is used because --state-dir must name an existing directory.
  const std::string folder = ::testing::TempDir();
  ParsedOptions report = Parse({"report", "--from", "2026-12-01", "--to", "2026-12-13", "--csv",
                                "--settings", "/x/Settings.kbx", "--state-dir", folder});
  ASSERT_TRUE(report.options);
  EXPECT_EQ(report.options->command, Command::Report);
  EXPECT_EQ(report.options->report.from, "2026-12-01");
  EXPECT_EQ(report.options->report.to, "2026-12-13");
  EXPECT_TRUE(report.options->report.csv);
  EXPECT_EQ(StateFolder(*report.options), folder);
  // --csv and --json exclude each other, so giving both is a parse failure.
  EXPECT_FALSE(Parse({"report", "--csv", "--json"}).options);  // one format

  ParsedOptions check = Parse({"check", "--returns", "--invoice", "SI-1", "--rejected"});
  ASSERT_TRUE(check.options);
  EXPECT_EQ(check.options->command, Command::Check);
  EXPECT_TRUE(check.options->check.returns);
  EXPECT_EQ(check.options->check.invoice, "SI-1");
  EXPECT_TRUE(check.options->check.rejected);
  // --bills and --returns exclude each other for check.
  EXPECT_FALSE(Parse({"check", "--bills", "--returns"}).options);

  // The state folder: --state-dir, else the settings store's folder, "." for a bare name.
  ParsedOptions status = Parse({"status", "--settings", "Settings.kbx"});
  ASSERT_TRUE(status.options);
  // A bare file name has an empty parent path, so the folder falls back to ".".
  EXPECT_EQ(StateFolder(*status.options), ".");
  EXPECT_EQ(StateFolder(*Parse({"status", "--settings", "/x/Settings.kbx"}).options), "/x");
}

TEST(OperatorOptions, MaxPendingAgeTakesSecondsOrAUnit) {
  struct Case {
    const char* text;
    std::optional<long> seconds;  // nullopt: refused
  } cases[] = {
      {"90", 90},          {"45s", 45},           {"10m", 600},          {"2h", 7200},
      {"1d", 86400},       {"", std::nullopt},    {"10x", std::nullopt}, {"-5", std::nullopt},
      {"m", std::nullopt}, {"1.5h", std::nullopt}};
  // Traced through ParseDuration: "1.5h" has one digit followed by three characters and is
  // refused. "-5" and "m" begin with no digit, "10x" has an unknown unit, and "1d" gives 86400 s.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedOptions parsed = Parse({"status", "--max-pending-age", c.text});
    // A refused text must give no options at all, and an accepted one the exact number of seconds.
    ASSERT_EQ(parsed.options.has_value(), c.seconds.has_value());
    if (c.seconds) {
      EXPECT_EQ(parsed.options->status.max_pending_age.count(), *c.seconds);
    }
  }
}

TEST(OperatorOptions, TheAgentsOwnOptionsAreRefusedWithASubcommand) {
  // Agent-only options are refused whether they come before or after the subcommand. A second
  // subcommand is refused as well.
  for (const auto& args :
       {std::vector<std::string>{"--once", "status"},
        std::vector<std::string>{"--status-file", "s.json", "retry", "--code", "100"},
        std::vector<std::string>{"status", "--once"},
        std::vector<std::string>{"status", "retry"}}) {
    SCOPED_TRACE(args.front());
    ParsedOptions parsed = Parse(args);
    EXPECT_FALSE(parsed.options);
    // A refusal must also give the shell a non-zero exit code.
    EXPECT_NE(parsed.exit_code, 0);
  }
}

TEST(CodeAdvice, EachDocumentedCodeSaysWhatToDo) {
  // Each expectation is a substring, so the wording around it may change. "104.00" gets the advice
  // for 104. "200.5", "-3" and "1e300" get the default advice, with the code kept as written in
  // the retry command.
  struct Case {
    const char* table;
    const char* code;
    const char* meaning;
    const char* what_to_do;
  } cases[] = {
      {"SP", "100", "unknown account", "URLAccount"},
      {"SP", "100", "unknown account", "dravo retry --bills --code 100"},
      {"SR", "101", "already received", "a retry is answered 101 again"},
      {"SP", "102", "the IRD's side", "dravo retry --bills --code 102"},
      {"SR", "103", "the IRD's side", "dravo retry --returns --code 103"},
      {"SP", "104", "invalid data", "correct the row's data"},
      {"SP", "104", "invalid data", "--invoice INVOICE_NUMBER"},
      {"SR", "104.00", "invalid data", "--invoice REFERENCE_NUMBER"},
      {"SR", "105", "bill the IRD does not know", "post the bill first"},
      {"SR", "105", "bill the IRD does not know", "dravo retry --returns --code 105"},
      {"SR", "200.5", "not an answer code the IRD documents", "dravo retry --returns --code 200.5"},
      {"SP", "-3", "not an answer code the IRD documents", "log"},
      {"SP", "1e300", "not an answer code the IRD documents", "log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.code);
    const CodeAdvice advice = AdviceFor(c.table, c.code);
    EXPECT_THAT(advice.meaning, HasSubstr(c.meaning));
    EXPECT_THAT(advice.what_to_do, HasSubstr(c.what_to_do));
  }
}

TEST(CodeNumber, ReadsTheCodeAsTheDatabaseHoldsIt) {
  EXPECT_EQ(CodeNumber("105"), 105.0);
  EXPECT_EQ(CodeNumber("200.5"), 200.5);
  EXPECT_EQ(CodeNumber("105.00"), 105.0);
  EXPECT_EQ(CodeNumber("-3"), -3.0);
  EXPECT_EQ(CodeNumber(""), std::nullopt);
  EXPECT_EQ(CodeNumber("105 "), std::nullopt);
  EXPECT_EQ(CodeNumber("abc"), std::nullopt);
}

// A shared status: two bills pending, the oldest for 600 s, and 3 of the 4 bills accepted today
// posted in real time. Returns have two rejection codes.
AccountStatus Sample() {
  AccountStatus status;
  status.checked_at = "2025-06-01T10:00:00";
  status.bills.pending = 2;
  status.bills.oldest_pending_seconds = 600;
  status.bills.accepted = 8;
  status.bills.accepted_today = 4;
  status.bills.accepted_realtime_today = 3;
  status.bills.last_accepted = "2025-06-01T09:59:00";
  status.returns.rejected = {{"105", 1}, {"200.5", 2}};
  return status;
}

// The settings file, database, server and IRD account, in the order the report shows them as
// "database TDATA on db1, IRD account demo-user".
const StatusSource kSource{"/etc/dravo/a/Settings.kbx", "TDATA", "db1", "demo-user"};

TEST(StatusJudgement, StuckOnlyWhenARowWaitedLongerThanTheLimit) {
  AccountStatus status = Sample();
  // A row counts as stuck only when it waited strictly longer than the limit: 600 s against 600 s
  // is not stuck, against 599 s it is.
  EXPECT_FALSE(IsStuck(status, std::chrono::seconds(600)));
  EXPECT_TRUE(IsStuck(status, std::chrono::seconds(599)));
  status.bills.oldest_pending_seconds.reset();
  // Either table alone can make the account stuck: returns at 601 s exceed 600 s.
  status.returns.oldest_pending_seconds = 601;
  EXPECT_TRUE(IsStuck(status, std::chrono::seconds(600)));
  // With nothing pending, even a zero limit does not make the account stuck.
  EXPECT_FALSE(IsStuck(AccountStatus{}, std::chrono::seconds(0)));
}

TEST(StatusJson, StableKeysNullsWhereThereIsNothingAndCodesAsTheDatabaseHoldsThem) {
  const nlohmann::json json =
      nlohmann::json::parse(StatusJson(kSource, Sample(), std::chrono::minutes(5)));
  // 600 s pending against a 5-minute limit (300 s) makes stuck true.
  EXPECT_EQ(json["stuck"], true);
  EXPECT_EQ(json["account"], "demo-user");
  EXPECT_EQ(json["max_pending_age_seconds"], 300);
  const nlohmann::json& bills = json["bills"];
  EXPECT_EQ(bills["pending"], 2);
  EXPECT_EQ(bills["oldest_pending_seconds"], 600);
  EXPECT_EQ(bills["accepted"], 8);
  EXPECT_EQ(bills["accepted_today"], 4);
  // A table without rejections yields an empty object, not null.
  EXPECT_EQ(bills["rejected"], nlohmann::json::object());
  EXPECT_EQ(bills["last_accepted"], "2025-06-01T09:59:00");
  // 3 real-time postings out of 4 accepted today gives 0.75.
  EXPECT_DOUBLE_EQ(bills["realtime_share_today"].get<double>(), 0.75);
  const nlohmann::json& returns = json["returns"];
  // Values the returns side lacks are JSON null, so the keys stay present for monitoring.
  EXPECT_TRUE(returns["oldest_pending_seconds"].is_null());
  EXPECT_TRUE(returns["last_accepted"].is_null());
  EXPECT_TRUE(returns["realtime_share_today"].is_null());
  // Codes stay as text keys exactly as stored, "200.5" included.
  EXPECT_EQ(returns["rejected"], (nlohmann::json{{"105", 1}, {"200.5", 2}}));
}

TEST(StatusReport, ShowsCountsAndEachRejectionWithWhatToDo) {
  const std::string report = StatusReport(kSource, Sample(), std::chrono::hours(1));
  EXPECT_THAT(report, HasSubstr("database TDATA on db1, IRD account demo-user"));
  // 600 s is shown as 10 min.
  EXPECT_THAT(report, HasSubstr("pending          2, the oldest made 10 min ago"));
  EXPECT_THAT(report, HasSubstr("real time today  75% (3 of 4)"));
  // A count of 1 is printed as "row", and the meaning comes from AdviceFor.
  EXPECT_THAT(report, HasSubstr("code 105: 1 row, return of a bill the IRD does not know"));
  EXPECT_THAT(report, HasSubstr("code 200.5: 2 rows"));
  EXPECT_THAT(report, HasSubstr("OK: nothing has been pending longer than 1 h"));
  // With a 90 s limit, the limit is printed as 1 min and the report turns to STUCK with a question
  // for the operator.
  EXPECT_THAT(StatusReport(kSource, Sample(), std::chrono::seconds(90)),
              HasSubstr("STUCK: the oldest pending bill was made 10 min ago, more than 1 min.\n"
                        "Is the agent running"));
  // The report must not print a password.
  EXPECT_THAT(report, Not(HasSubstr("password")));
}

}  // namespace
}  // namespace dravo::app
