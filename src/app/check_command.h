#pragma once
// dravo check: reads the loaded IRD account's pending rows (with --rejected, those answered 104
// or 105) through the agent's own re-reads and reports every field that breaks the IRD
// interface's known model (ird/document_model.h), and every return whose bill the IRD has not
// accepted, before the IRD refuses them. It never locks or writes anything.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/operator_command.h"
#include "app/options.h"
#include "base/value.h"
#include "db/quillet_dao.h"

namespace dravo::app {

struct RowFinding {
  std::string table;   // "SP" or "SR"
  std::string number;  // invoice number / reference number
  std::string field, value, rule;
  std::string name;          // the document as people know it (a return's credit note number)
  std::int64_t voucher = 0;  // Voucher_No
};

// One row looked at: numbers repeat across fiscal years and credit notes, so each row is
// shown with what tells it apart.
struct CheckedRow {
  std::string table, name, fiscal_year, code;
  std::int64_t voucher = 0;
  std::size_t findings = 0;
  bool looked_at = true;  // false: a row with the number that is neither pending nor checked
};

struct CheckResult {
  std::int64_t rows = 0;  // rows looked at
  std::vector<RowFinding> findings;
  std::vector<CheckedRow> checked;
};

// The rows of the options' tables (both by default) and number, pending or, with
// options.rejected, answered 104 or 105, as of `now`. Throws dravo::Error when a read fails.
CheckResult CheckRows(const db::QuilletDao& dao, const CheckOptions& options, const DateTime& now);

// Runs the command: connects as the agent does, checks, prints one line per finding.
// Returns 0 when nothing was found, 1 when something was, 2 when it could not look.
int RunCheck(const CheckOptions& options, const OperatorServices& services);

}  // namespace dravo::app
