#pragma once
// The ground the end-to-end tests of the built agent stand on: a PostgreSQL accounting database
// holding the staged IRD account, an HTTPS sandbox that knows that account, and a Settings.kbx
// for the database in a temporary folder that also takes the agent's log and output.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/services/sandbox_process.h"
#include "support/services/test_databases.h"

namespace dravo::testing {

class AgentFixture : public ::testing::Test {
 protected:
  // On PostgreSQL.
  void SetUp() override;
  // The same ground on `target`, the temporary folder named after `folder`; skips the test when
  // the target cannot be had here.
  void SetUpAgainst(TestTarget target, const char* folder);

  // A bill or a return of the staged account (or of `user`) with that response code, and the
  // Master row of its voucher.
  void StageBill(const std::string& invoice, int voucher, const std::string& code = "0",
                 const std::string& user = kStagedUser);
  void StageReturn(const std::string& reference, const std::string& credit_note, int voucher,
                   const std::string& code = "0", const std::string& user = kStagedUser);

  // The agent's command line: headless, on this folder's settings and log, posting to the
  // sandbox over HTTPS with its CA; `more` comes last.
  std::vector<std::string> AgentArgs(const std::vector<std::string>& more) const;

  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<SandboxProcess> sandbox_;
  std::filesystem::path dir_;
  std::filesystem::path settings_;
};

}  // namespace dravo::testing
