#pragma once
// dravo retry: sets rejected rows of the loaded IRD account back to pending (Response_Code 0),
// so that the agent posts them again once the cause of the rejection is fixed.
//
// The change is made the way the uploads write back: in one transaction, each table is unlocked
// (its lock trigger dropped), updated and locked again, so that the tables end locked whether
// or not they were before, and any failure rolls everything back. While the transaction holds
// a table, the agent's own write-back to it waits (and the other way round), so a retry never
// interleaves with a write-back. The answer journal needs nothing: it only holds answers whose
// write-back has not committed, and a rejected row's write-back committed long ago.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/operator_command.h"
#include "app/options.h"
#include "db/quillet_dao.h"

namespace dravo::app {

// A checked request.
struct RetryRequest {
  std::vector<std::string> tables;  // "SP" and/or "SR"
  std::vector<std::string> codes;   // plain decimal numbers, neither 0 nor accepted codes
  std::optional<std::string> number;
  std::optional<std::int64_t> voucher;
  bool dry_run = false;
};

// Checks the options. Throws dravo::Error saying why and what to give instead when they are
// refused: no --code; a code that is no number; 0 (already pending); 200 (accepted); for bills
// 101 (accepted) and codes with a fraction (bills hold whole codes).
RetryRequest CheckRetry(const RetryOptions& options);

// A row that was (or, in a dry run, would be) set back to pending.
struct RetriedRow {
  std::string table;                    // "SP" or "SR"
  std::string number;                   // Invoice_Number / Ref_Invoice_Number
  std::optional<std::int64_t> voucher;  // Voucher_No
  std::string old_code;                 // Response_Code as the database held it
};

// The account's rows (dao's StrURLUser / StrURLPassword) of the request's tables and codes
// (and number), by table and Voucher_No; rows without a number or Voucher_No are left alone,
// since the agent cannot post them. Sets them back to pending unless it is a dry run, which
// only reads. Nothing is written when no row matches. Throws dravo::Error when the database
// fails; nothing has changed then.
std::vector<RetriedRow> Retry(const db::QuilletDao& dao, const RetryRequest& request);

// Runs the command: checks, connects as the agent does, retries and prints each row (table,
// number, voucher, old code). Returns 0 when done (also when no row matched), 2 when refused or
// when it failed.
int RunRetry(const RetryOptions& options, const OperatorServices& services);

}  // namespace dravo::app
