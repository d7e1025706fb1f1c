/*
 * Sets up the ground for an end-to-end test of the built agent and lets the test stage rows in it.
 * SetUpAgainst works in a fixed order: skip when the target is unavailable, create the database
 * with its URL account, start an HTTPS sandbox that knows the staged account, then write
 * Settings.kbx from the database's settings into a fresh temporary folder. StageBill and
 * StageReturn need database_, and AgentArgs needs sandbox_, dir_ and settings_, so all of them
 * must follow a SetUp that was not skipped.
 */
#include "support/services/agent_fixture.h"

#include "support/services/child_process.h"
#include "support/doubles/test_env.h"

namespace dravo::testing {

void AgentFixture::SetUp() { SetUpAgainst(TestTarget::PostgreSql, "dravo-e2e"); }

void AgentFixture::SetUpAgainst(TestTarget target, const char* folder) {
  std::string why = TestDatabase::UnavailableReason(target);
  // GTEST_SKIP returns from this method, so a skipped test leaves database_ and sandbox_ null and
  // dir_ empty.
  if (!why.empty()) GTEST_SKIP() << why;
  database_ = TestDatabase::Create(target);
  database_->InsertUrlAccount(kStagedUser, kStagedPassword);
  SandboxOptions sandbox;
  sandbox.https = true;
  // The sandbox gets exactly one account, the one StagedSandboxAccount() returns, in place of its
  // default account.
  sandbox.accounts = {StagedSandboxAccount()};
  sandbox_ = std::make_unique<SandboxProcess>(sandbox);
  dir_ = MakeTempDir(folder);
  settings_ = dir_ / "Settings.kbx";
  // The settings file is written only after the database exists, because its contents come from
  // database_->settings().
  CreateSettingsFile(settings_, database_->settings());
}

void AgentFixture::StageBill(const std::string& invoice, int voucher, const std::string& code,
                             const std::string& user) {
  StagedBill bill;
  bill.UserName = user;
  bill.Invoice_Number = invoice;
  bill.Voucher_No = voucher;
  bill.Response_Code = code;
  database_->InsertBill(bill);
  // Each staged bill also gets a Master row under the same voucher number.
  database_->InsertMaster(voucher);
}

void AgentFixture::StageReturn(const std::string& reference, const std::string& credit_note,
                               int voucher, const std::string& code, const std::string& user) {
  StagedReturn row;
  row.UserName = user;
  row.Ref_Invoice_Number = reference;
  row.credit_note_number = credit_note;
  row.Voucher_No = voucher;
  row.Response_Code = code;
  database_->InsertReturn(row);
  // As with bills, the return's voucher gets its Master row after the return row itself.
  database_->InsertMaster(voucher);
}

std::vector<std::string> AgentFixture::AgentArgs(const std::vector<std::string>& more) const {
  std::vector<std::string> args{BuiltBinary("dravo").string(),
                                "--headless",
                                "--settings",
                                settings_.string(),
                                "--ird-url",
                                sandbox_->BaseUrl(),
                                "--ca-file",
                                sandbox_->CaFile().string(),
                                "--log-file",
                                (dir_ / "dravo.log").string()};
  // NetworkArgs may add "--assume-online". It goes before `more`, so the caller's options always
  // come last.
  for (const auto& a : NetworkArgs()) args.push_back(a);
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace dravo::testing
