#include "app/check_command.h"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "base/error.h"
#include "base/text_codec.h"
#include "ird/document_kind.h"
#include "ird/row_check.h"

namespace dravo::app {

CheckResult CheckRows(const db::QuilletDao& dao, const CheckOptions& options, const DateTime& now) {
  const bool both = options.bills == options.returns;
  const std::vector<std::int64_t> codes =
      options.rejected ? std::vector<std::int64_t>{104, 105} : std::vector<std::int64_t>{0};
  CheckResult result;
  for (const ird::DocumentKind* kind : {&ird::kBill, &ird::kReturn}) {
    const bool bills = kind == &ird::kBill;
    if (!both && bills != options.bills) continue;
    std::vector<Value> params{Value::Text(dao.StrURLUser), Value::Text(dao.StrURLPassword)};
    for (std::int64_t code : codes) params.push_back(Value::Integer(code));
    if (options.invoice) params.push_back(Value::Text(*options.invoice));
    RecordSet candidates = dao.connection().Query(
        dao.sql().RetryCandidates(kind->table, codes.size(), options.invoice.has_value()), params);
    std::set<std::string> seen;  // a return's re-read holds every credit note of its bill
    for (; !candidates.Eof(); candidates.MoveNext()) {
      const std::string number = candidates.Field(0).ToText();
      if (!seen.insert(number).second) continue;
      RecordSet rows = dao.connection().Query((dao.sql().*kind->query)(), {Value::Text(number)});
      for (; !rows.Eof(); rows.MoveNext()) {
        ++result.rows;
        for (ird::ModelFinding& f : ird::CheckRow(dao, *kind, rows, now))
          result.findings.push_back(
              {kind->table, number, std::move(f.field), std::move(f.value), std::move(f.rule)});
      }
    }
  }
  return result;
}

int RunCheck(const CheckOptions& options, const OperatorServices& services) {
  const std::string settings = Utf8FromPath(services.settings.file());
  CheckResult result;
  try {
    config::SettingsState state;
    db::QuilletDao dao;
    ConnectForOperator(services, state, dao);
    const platform::LocalTime now = services.clock.Now();
    result = CheckRows(dao, options,
                       DateTime{now.year, now.month, now.day, now.hour, now.minute, now.second, 0});
  } catch (const std::exception& e) {
    services.err << "dravo check: cannot check the rows of " << settings << ": " << e.what()
                 << "\n";
    return 2;
  }
  for (const RowFinding& f : result.findings)
    services.out << fmt::format("{} {}: {} '{}' breaks the rule: {}\n", f.table, f.number, f.field,
                                f.value, f.rule);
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
  return result.findings.empty() ? 0 : 1;
}

}  // namespace dravo::app
