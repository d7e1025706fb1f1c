/*
 * Checks the retry options into a request, then finds the account's rejected rows whose response
 * code is one of those asked for and sets them back to pending. Retry lists candidates once
 * without a lock. It then relists, updates and relocks each table inside one transaction.
 * Statements are built from the code count and the number and voucher flags, and Parameters binds
 * the values in that same order. RunRetry ties the steps together and turns any exception into
 * exit code 2.
 */
#include "app/retry_command.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>

#include "base/error.h"

namespace dravo::app {
namespace {

// An optional minus sign, digits, and optionally a point and more digits.
bool IsPlainDecimal(const std::string& text) {
  // A leading minus is skipped before the whole part is read: "-12.50" passes, while "-", ".5",
  // "12." and "1e3" fail.
  std::size_t i = text.starts_with('-') ? 1 : 0;
  const std::size_t whole_start = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == whole_start) return false;
  if (i == text.size()) return true;
  // A point needs at least one digit after it, and the pre-increment steps past the point before
  // the end is tested.
  if (text[i] != '.' || ++i == text.size()) return false;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  return i == text.size();
}

bool IsWhole(double number) { return std::trunc(number) == number; }

// The code's parameter: a whole number as an integer, anything else as an exact decimal.
Value CodeValue(const std::string& code) {
  // Codes reach here only after CheckRetry accepted them and dereferenced CodeNumber for the same
  // text.
  const double number = *CodeNumber(code);
  // For example, "100" and "100.0" both bind as Integer 100, while "200.5" binds as the exact
  // Decimal text. Below 1e15, every whole double converts to int64 without loss.
  if (IsWhole(number) && std::abs(number) < 1e15)
    return Value::Integer(static_cast<std::int64_t>(number));
  return Value::Decimal(code);
}

std::vector<Value> Parameters(const db::QuilletDao& dao, const RetryRequest& request) {
  // The order is the account user, then the password, then each code, then the number and the
  // voucher only when present. The statements take the same code count and flags, so the values
  // line up with their placeholders.
  std::vector<Value> params{Value::Text(dao.StrURLUser), Value::Text(dao.StrURLPassword)};
  for (const std::string& code : request.codes) params.push_back(CodeValue(code));
  if (request.number) params.push_back(Value::Text(*request.number));
  if (request.voucher) params.push_back(Value::Integer(*request.voucher));
  return params;
}

std::vector<RetriedRow> Candidates(const db::QuilletDao& dao, const std::string& table,
                                   const RetryRequest& request) {
  RecordSet rs = dao.connection().Query(
      dao.sql().RetryCandidates(table, request.codes.size(), request.number.has_value(),
                                request.voucher.has_value()),
      Parameters(dao, request));
  std::vector<RetriedRow> rows;
  for (; !rs.Eof(); rs.MoveNext()) {
    // Columns are read by position: 0 is the number, 1 is the voucher (null becomes nullopt), and
    // 2 is the old code as text.
    rows.push_back({table, rs.Field(0).ToText(),
                    rs.Field(1).IsNull() ? std::nullopt : std::optional(rs.Field(1).ToInteger()),
                    rs.Field(2).ToText()});
  }
  return rows;
}

std::vector<RetriedRow> AllCandidates(const db::QuilletDao& dao, const RetryRequest& request) {
  std::vector<RetriedRow> rows;
  for (const std::string& table : request.tables) {
    for (RetriedRow& row : Candidates(dao, table, request)) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

RetryRequest CheckRetry(const RetryOptions& options) {
  RetryRequest request;
  // With neither flag set, both tables are used. With only --returns, bills is false and the
  // bill-only checks below are skipped, so --returns --code 100.5 passes while --code 100.5 alone
  // is refused.
  const bool bills = options.bills || !options.returns;
  const bool returns = options.returns || !options.bills;
  if (bills) request.tables.push_back("SP");
  if (returns) request.tables.push_back("SR");
  request.number = options.invoice;
  request.voucher = options.voucher;
  request.dry_run = options.dry_run;
  if (options.codes.empty())
    throw Error(
        "give the response code of the rejected rows to send again with --code, e.g. "
        "--code 100 (dravo status lists them)");
  for (const std::string& code : options.codes) {
    if (!IsPlainDecimal(code))
      throw Error("--code " + code +
                  " is not a response code; give the number as dravo status "
                  "shows it, e.g. 100 or 200.5");
    const double number = *CodeNumber(code);
    if (number == 0)
      throw Error("--code " + code +
                  ": rows with code 0 are pending already; the agent posts "
                  "them without a retry");
    if (number == 200)
      throw Error("--code " + code +
                  ": 200 means the IRD accepted the document; accepted rows "
                  "are never sent again");
    if (bills && number == 101)
      throw Error("--code " + code +
                  ": for bills 101 means the IRD already has the bill, which "
                  "counts as accepted; to send returns answered 101 again, add --returns");
    if (bills && !IsWhole(number))
      throw Error("--code " + code +
                  ": bills hold whole codes; only returns keep a fraction, "
                  "add --returns");
    request.codes.push_back(code);
  }
  return request;
}

std::vector<RetriedRow> Retry(const db::QuilletDao& dao, const RetryRequest& request) {
  // A look first, without a lock: a dry run, or a retry that matches nothing, writes nothing.
  std::vector<RetriedRow> rows = AllCandidates(dao, request);
  // A dry run returns the unlocked listing as it is. An empty listing returns without opening a
  // transaction.
  if (request.dry_run || rows.empty()) return rows;

  db::Connection& connection = dao.connection();
  const db::SqlDialect& sql = dao.sql();
  const std::vector<Value> params = Parameters(dao, request);
  // The result is rebuilt from the listings taken inside the transaction, so it reports the rows
  // the update covered.
  rows.clear();
  // Either every table ends locked with its rows pending again, or nothing changes.
  db::Transaction transaction(connection);
  for (const std::string& table : request.tables) {
    dao.UnlockTable(table);
    // Listed again once the table is ours: no other writer changes it before the commit.
    std::vector<RetriedRow> found = Candidates(dao, table, request);
    // A table with no match left gets no update but is still unlocked and locked again, so every
    // requested table ends locked.
    if (!found.empty())
      connection.Execute(sql.RetryUpdate(table, request.codes.size(), request.number.has_value(),
                                         request.voucher.has_value()),
                         params);
    dao.LockTable(table);
    for (RetriedRow& row : found) rows.push_back(std::move(row));
  }
  transaction.Commit();
  return rows;
}

int RunRetry(const RetryOptions& options, const OperatorServices& services) {
  try {
    const RetryRequest request = CheckRetry(options);
    config::SettingsState state;
    db::QuilletDao dao;
    ConnectForOperator(services, state, dao);
    std::vector<RetriedRow> rows;
    try {
      // Only failures inside Retry get the "nothing was changed" suffix. Refusals from CheckRetry
      // and connection errors reach the outer handler as they are.
      rows = Retry(dao, request);
    } catch (const std::exception& e) {
      throw Error(std::string(e.what()) + "; nothing was changed");
    }

    std::string codes;
    // Joined for the messages, e.g. codes "100, 200.5" and tables "SP and SR".
    for (const std::string& code : request.codes) codes += (codes.empty() ? "" : ", ") + code;
    std::string tables;
    for (const std::string& table : request.tables)
      tables += (tables.empty() ? "" : " and ") + table;
    // No match still exits with 0. The message names the account, tables, codes and any number or
    // voucher filter.
    if (rows.empty()) {
      services.out << fmt::format(
          "No rejected row of IRD account {} in {} has code {}{}; nothing changed.\n",
          dao.StrURLUser, tables, codes,
          (request.number ? " and number " + *request.number : std::string()) +
              (request.voucher ? " and voucher " + std::to_string(*request.voucher)
                               : std::string()));
      return 0;
    }
    services.out << (request.dry_run ? "Would set back to pending (dry run, nothing changed):\n"
                                     : "Set back to pending (Response_Code 0):\n");
    for (const RetriedRow& row : rows) {
      services.out << fmt::format("  {} {} (voucher {}): was {}\n", row.table, row.number,
                                  row.voucher ? std::to_string(*row.voucher) : "none",
                                  row.old_code);
    }
    if (request.dry_run) {
      services.out << fmt::format("{} row(s) would be posted again.\n", rows.size());
    } else {
      services.out << fmt::format(
          "{} row(s) of database {} set back to pending; the agent posts them again on its next "
          "cycles. Follow them with: dravo status\n",
          rows.size(), state.StrDbase);
    }
    return 0;
  } catch (const std::exception& e) {
    services.err << "dravo retry: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace dravo::app
