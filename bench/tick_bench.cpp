// Idle cost and statement counts of the sync cycle, in process, on PostgreSQL through ODBC.
//
//   tick_bench idle ROWS INDEX TICKS   tick duration p50/p99 with ROWS answered bills of the
//                                      account in SP (INDEX 1: the recommended indexes, 0:
//                                      none) and nothing pending
//   tick_bench statements              statements per idle tick, accepted bill and rejected
//                                      bill, counted by the database layer
// Prints one JSON object. Needs DRAVO_PG_* (scripts/services.sh) and the built ird-sandbox.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "app/main_form.h"
#include "config/stored_text.h"
#include "db/odbc_connection.h"
#include "platform/clock.h"
#include "platform/durable_file.h"
#include "platform/http_transport.h"
#include "support/doubles/connection_wrapper.h"
#include "support/doubles/platform_doubles.h"
#include "support/services/sandbox_process.h"
#include "support/services/test_databases.h"
#include "support/doubles/test_env.h"

namespace dravo::bench {
namespace {

using nlohmann::json;

constexpr const char* kUser = "bench-user";
constexpr const char* kPassword = "bench-pass";
constexpr const char* kPan = "600000001";

// A database, the sandbox and a started MainForm on them.
struct Rig {
  Rig() : database(testing::TestDatabase::Create(db::Dialect::PostgreSql)) {
    sandbox = std::make_unique<testing::SandboxProcess>(testing::SandboxOptions{
        .accounts = {std::string(kUser) + ":" + kPassword + ":" + kPan}, .extra_args = {}});
    database->InsertUrlAccount(kUser, kPassword);
    settings.table = testing::SettingsTableFor(database->settings());
    journal = platform::OpenDurableFile(testing::MakeTempDir("dravo-bench") / "answers.journal");
    form = std::make_unique<app::MainForm>(app::MainFormServices{
        config::SettingsStore(settings, "Settings.kbx", "unused"), connections, *transport,
        sandbox->BaseUrl(), clock, online, view, *journal});
  }
  void Start() {
    form->Form_Load();
    if (!form->settings().BlnDatabaseSet) throw std::runtime_error("the database is not set");
  }
  std::uint64_t Statements() const { return statements; }
  // Runs one tick and returns the statements it ran.
  std::uint64_t TickStatements() {
    std::uint64_t before = Statements();
    app::TickResult result = form->Timer1_Timer();
    if (result.outcome != app::TickResult::Outcome::Worked)
      throw std::runtime_error("tick failed: " + result.reason);
    return Statements() - before;
  }
  void StageBill(int voucher) {
    // Staged as the accounting system would, past the write lock (triggers off for the session).
    database->admin().Execute("SET session_replication_role = replica");
    testing::StagedBill bill;
    bill.UserName = kUser;
    bill.Password = kPassword;
    bill.seller_pan = kPan;
    bill.Invoice_Number = "B-" + std::to_string(voucher);
    bill.Voucher_No = voucher;
    database->InsertBill(bill);
    database->InsertMaster(voucher);
    database->admin().Execute("SET session_replication_role = origin");
  }

  std::unique_ptr<testing::TestDatabase> database;
  std::unique_ptr<testing::SandboxProcess> sandbox;
  testing::FakeJetReader settings;
  std::uint64_t statements = 0;  // run on every connection of the form, counted by the wrapper
  db::OdbcConnectionFactory odbc;
  testing::WrappingFactory connections{odbc, [this](std::unique_ptr<db::Connection> c) {
                                         return std::make_unique<testing::CountingConnection>(
                                             std::move(c), &statements);
                                       }};
  std::unique_ptr<platform::HttpTransport> transport =
      platform::MakeHttpTransport({"", 5000, 10000});
  platform::SystemClock clock;
  testing::ConnectivitySwitch online;
  testing::FakeView view;
  std::unique_ptr<platform::DurableFile> journal;
  std::unique_ptr<app::MainForm> form;
};

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  std::size_t i = static_cast<std::size_t>(p * (values.size() - 1) + 0.5);
  return values[std::min(i, values.size() - 1)];
}

json Idle(long rows, bool index, int ticks) {
  Rig rig;
  db::Connection& admin = rig.database->admin();
  if (!index) {
    for (const char* name :
         {"SP_pending", "SR_pending", "SP_invoice_number", "SR_ref_invoice_number"})
      admin.Execute(std::string("DROP INDEX ") + name);
  }
  admin.Execute(
      "INSERT INTO SP (UserName, Password, seller_pan, Invoice_Number, invoice_date, fiscal_year, "
      "total_sales, IsRealTime, DateTimeClient, Voucher_No, Response_Code) SELECT ?, ?, ?, "
      "'A-' || g, '2079/05/20', '2079/080', 100, true, localtimestamp, g, 200 "
      "FROM generate_series(1, " +
          std::to_string(rows) + ") g",
      {Value::Text(kUser), Value::Text(kPassword), Value::Text(kPan)});
  admin.Execute("ANALYZE");
  rig.Start();
  for (int i = 0; i < 20; ++i) rig.form->Timer1_Timer();  // warm up
  std::vector<double> ms;
  for (int i = 0; i < ticks; ++i) {
    auto start = std::chrono::steady_clock::now();
    app::TickResult result = rig.form->Timer1_Timer();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    if (result.outcome != app::TickResult::Outcome::Worked) throw std::runtime_error(result.reason);
  }
  return {{"rows", rows},
          {"index", index},
          {"ticks", ticks},
          {"tick_ms_p50", Percentile(ms, 0.5)},
          {"tick_ms_p99", Percentile(ms, 0.99)},
          {"tick_ms_max", *std::max_element(ms.begin(), ms.end())}};
}

json Statements() {
  Rig rig;
  rig.Start();
  json out;
  out["idle_tick"] = rig.TickStatements();
  // The first accepted bill creates the triggers (nothing to drop yet).
  rig.StageBill(1);
  out["accepted_bill_first"] = rig.TickStatements();
  rig.StageBill(2);
  out["accepted_bill"] = rig.TickStatements();
  rig.sandbox->SetFault({{"code", 104}, {"code_count", 1}});
  rig.StageBill(3);
  out["rejected_bill"] = rig.TickStatements();
  out["idle_tick_after"] = rig.TickStatements();
  return out;
}

}  // namespace
}  // namespace dravo::bench

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 4 && args[0] == "idle") {
      std::cout << dravo::bench::Idle(std::stol(args[1]), args[2] == "1", std::stoi(args[3])).dump()
                << "\n";
      return 0;
    }
    if (args.size() == 1 && args[0] == "statements") {
      std::cout << dravo::bench::Statements().dump() << "\n";
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "tick_bench: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: tick_bench idle ROWS INDEX(0|1) TICKS | tick_bench statements\n";
  return 2;
}
