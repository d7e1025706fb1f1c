/*
 * CheckRows looks at the bills (SP) and then the returns (SR) that the options select. For each
 * table it first reports pending rows that share a number and voucher, unless only rejected rows
 * are wanted. It then asks for the candidate rows, filtered by code and optionally by number, and
 * reads each candidate again as itself. ird::CheckRow judges each row read, and every finding is
 * kept beside a CheckedRow for the row. With a number, ListOtherRows adds the rows that carry it
 * but were not checked. RunCheck connects as the agent does, takes the clock's time, calls
 * CheckRows and turns the result into text and an exit status.
 */
#include "app/check_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "base/error.h"
#include "base/text_codec.h"
#include "ird/document_kind.h"
#include "ird/row_check.h"

namespace dravo::app {

namespace {

// With a number, every row of the account that carries it, so that repeated numbers (other
// fiscal years, other credit notes, rows already answered) are seen beside the rows checked.
void ListOtherRows(const db::QuilletDao& dao, const ird::DocumentKind& kind,
                   const std::string& number, std::vector<CheckedRow>& checked) {
  // Kept apart until the scan ends, so the seen test below compares each row with the rows already
  // checked alone, never with rows added here.
  std::vector<CheckedRow> others;
  // Reads every row of the account with this number in the kind's table: column 1 is the voucher,
  // 2 the code, 3 the fiscal year, and 4, when present, a note.
  RecordSet rows = dao.connection().Query(
      dao.sql().DocumentRows(kind.table),
      {Value::Text(dao.StrURLUser), Value::Text(dao.StrURLPassword), Value::Text(number)});
  for (; !rows.Eof(); rows.MoveNext()) {
    // A null voucher becomes 0 and a null code becomes "(none)", the same text the seen test
    // compares with.
    const std::int64_t voucher = rows.Field(1).IsNull() ? 0 : rows.Field(1).ToInteger();
    const std::string code = rows.Field(2).IsNull() ? "(none)" : rows.Field(2).ToText();
    // A row is skipped when a checked entry has the same table, voucher and code text, so a
    // checked row is not listed twice; entries from the other table never match.
    const bool seen = std::any_of(checked.begin(), checked.end(), [&](const CheckedRow& c) {
      return c.table == kind.table && c.voucher == voucher && c.code == code;
    });
    if (seen) continue;
    // The note is read only when the query returns more than four columns.
    const Value note = rows.FieldCount() > 4 ? rows.Field(4) : Value::Null();
    // A return is named by its note and the bill, a bill by its number alone: note "CN-7" and
    // number "B-12" give "CN-7 of bill B-12", and an empty note gives "of bill B-12". The zero
    // findings and the false looked_at make RunCheck print "not checked".
    others.push_back({kind.table,
                      std::string(kind.table) == "SR"
                          ? (note.IsNull() || note.ToText().empty() ? "" : note.ToText() + " ") +
                                "of bill " + number
                          : number,
                      rows.Field(3).IsNull() ? "(none)" : rows.Field(3).ToText(), code, voucher, 0,
                      false});
  }
  checked.insert(checked.end(), others.begin(), others.end());
  // Sorts the whole list by table and voucher, so "SP" rows come before "SR" rows and vouchers
  // ascend. The sort is stable, so rows with equal keys keep their order, checked rows before the
  // rows added here.
  std::stable_sort(checked.begin(), checked.end(), [](const CheckedRow& a, const CheckedRow& b) {
    return std::tie(a.table, a.voucher) < std::tie(b.table, b.voucher);
  });
}

}  // namespace

CheckResult CheckRows(const db::QuilletDao& dao, const CheckOptions& options, const DateTime& now) {
  // Both flags set, or neither, selects both tables; exactly one set selects that one.
  const bool both = options.bills == options.returns;
  // The number of codes sets how many code parameters RetryCandidates is built with: two for
  // rejected rows, otherwise the single value 0.
  const std::vector<std::int64_t> codes =
      options.rejected ? std::vector<std::int64_t>{104, 105} : std::vector<std::int64_t>{0};
  CheckResult result;
  // Bills come first; the kind is told by comparing its address with ird::kBill.
  for (const ird::DocumentKind* kind : {&ird::kBill, &ird::kReturn}) {
    const bool bills = kind == &ird::kBill;
    if (!both && bills != options.bills) continue;
    // Pending rows that cannot be told apart: the agent posts none of them.
    if (!options.rejected) {
      // Each result row carries the number, the voucher and how many rows share them. These rows
      // become findings only and are not counted in result.rows.
      RecordSet ambiguous =
          dao.connection().Query(dao.sql().AmbiguousRows(kind->table),
                                 {Value::Text(dao.StrURLUser), Value::Text(dao.StrURLPassword)});
      for (; !ambiguous.Eof(); ambiguous.MoveNext()) {
        const std::string number = ambiguous.Field(0).ToText();
        // The number filter is applied here in code, whereas the candidate query receives it as a
        // parameter.
        if (options.invoice && number != *options.invoice) continue;
        const std::int64_t voucher = ambiguous.Field(1).ToInteger();
        result.findings.push_back(
            {kind->table, number, "Voucher_No", std::to_string(voucher),
             fmt::format("one pending row per number and voucher, but {} rows carry both and "
                         "cannot be told apart: none of them is posted; give each its own "
                         "voucher, or remove the copy",
                         ambiguous.Field(2).ToInteger()),
             number, voucher});
      }
    }
    // The parameter order must match the placeholders of RetryCandidates: user, password, each
    // code in turn, then the number only when one is given.
    std::vector<Value> params{Value::Text(dao.StrURLUser), Value::Text(dao.StrURLPassword)};
    for (std::int64_t code : codes) params.push_back(Value::Integer(code));
    if (options.invoice) params.push_back(Value::Text(*options.invoice));
    RecordSet candidates = dao.connection().Query(
        dao.sql().RetryCandidates(kind->table, codes.size(), options.invoice.has_value(), false),
        params);
    for (; !candidates.Eof(); candidates.MoveNext()) {
      // Each candidate row is read again as itself: its number, voucher, account and code.
      const std::string number = candidates.Field(0).ToText();
      const std::int64_t voucher = candidates.Field(1).ToInteger();
      // query_with_code is a pointer to a member function of the statement set, chosen by the kind
      // and called on dao.sql().
      RecordSet rows = dao.connection().Query(
          (dao.sql().*kind->query_with_code)(),
          {Value::Text(number), Value::Integer(voucher), Value::Text(dao.StrURLUser),
           Value::Text(dao.StrURLPassword), candidates.Field(2)});
      // One candidate can bring back several rows, and each of them counts as a row looked at.
      for (; !rows.Eof(); rows.MoveNext()) {
        ++result.rows;
        const std::string name = ird::DocumentNameOf(rows, *kind, number);
        const Value& fiscal_year = rows.Field("fiscal_year");
        CheckedRow checked{kind->table,
                           name,
                           fiscal_year.IsNull() ? "(none)" : fiscal_year.ToText(),
                           candidates.Field(2).ToText(),
                           voucher,
                           0};
        // Each finding adds to this row's count and becomes a RowFinding with the candidate's
        // number, voucher and the row's name; its texts are moved out because nothing reads them
        // afterwards.
        for (ird::ModelFinding& f : ird::CheckRow(dao, *kind, rows, now)) {
          ++checked.findings;
          result.findings.push_back({kind->table, number, std::move(f.field), std::move(f.value),
                                     std::move(f.rule), name, voucher});
        }
        result.checked.push_back(std::move(checked));
      }
    }
    // Runs after each table's checks, so ListOtherRows sees that table's checked rows when it
    // removes duplicates.
    if (options.invoice) ListOtherRows(dao, *kind, *options.invoice, result.checked);
  }
  return result;
}

int RunCheck(const CheckOptions& options, const OperatorServices& services) {
  // The settings file as UTF-8 text, used only to name it in the error line.
  const std::string settings = Utf8FromPath(services.settings.file());
  CheckResult result;
  // A failure in connecting, in reading the clock or in any read returns 2 and prints nothing on
  // out.
  try {
    config::SettingsState state;
    db::QuilletDao dao;
    ConnectForOperator(services, state, dao);
    const platform::LocalTime now = services.clock.Now();
    // The local time is passed field by field, with 0 in the last field.
    result = CheckRows(dao, options,
                       DateTime{now.year, now.month, now.day, now.hour, now.minute, now.second, 0});
  } catch (const std::exception& e) {
    services.err << "dravo check: cannot check the rows of " << settings << ": " << e.what()
                 << "\n";
    return 2;
  }
  // With a number, every row that carries it, so that repeated numbers are seen.
  if (options.invoice) {
    // Only with a number, in the order ListOtherRows sorted them; a row that was not looked at is
    // shown without a count.
    for (const CheckedRow& row : result.checked)
      services.out << fmt::format(
          "{} {} (fiscal year {}, voucher {}): code {}, {}\n", row.table, row.name, row.fiscal_year,
          row.voucher, row.code,
          row.looked_at ? std::to_string(row.findings) + " finding(s)" : "not checked");
  }
  for (const RowFinding& f : result.findings)
    services.out << fmt::format("{} {} (voucher {}): {} '{}' breaks the rule: {}\n", f.table,
                                f.name, f.voucher, f.field, f.value, f.rule);
  const char* which = options.rejected ? "rejected (104, 105)" : "pending";
  if (result.findings.empty()) {
    services.out << fmt::format(
        "OK: {} {} row(s) checked; nothing found that the IRD is known "
        "to refuse.\n",
        result.rows, which);
  } else {
    services.out << fmt::format(
        "{} finding(s) in {} {} row(s) checked. Correct the rows in the accounting system; for "
        "rows already rejected, then: dravo retry --code 104 (or 105) --invoice NUMBER\n",
        result.findings.size(), result.rows, which);
  }
  services.out.flush();
  // 1 as soon as any finding exists, otherwise 0; 2 is returned only by the catch above.
  return result.findings.empty() ? 0 : 1;
}

}  // namespace dravo::app
