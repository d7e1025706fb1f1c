/*
 * Lists why the IRD may refuse a staged row: the row's message is checked against the model, and
 * for a return only, the referenced bill's state is read from SP. It then renders the findings as
 * one log line.
 */
#include "ird/row_check.h"

#include "ird/record_to_json.h"

namespace dravo::ird {

std::vector<ModelFinding> CheckRow(const db::QuilletDao& dao, const DocumentKind& kind,
                                   const RecordSet& row, const DateTime& now) {
  // Only the SP table is a bill; every other kind is checked as a return.
  const bool bill = std::string_view(kind.table) == "SP";
  std::vector<ModelFinding> findings =
      CheckMessage(bill ? MessageKind::kBill : MessageKind::kReturn, RecordToJson(row), now);
  if (bill) return findings;
  const Value& reference = row.Field("ref_invoice_number");
  if (reference.IsNull()) return findings;  // the model names it
  // The bill is the account's bill with that number in the return's fiscal year: numbers
  // start again each year.
  const Value& fiscal_year = row.Field("fiscal_year");
  // The bill query takes the reference as text, the fiscal year or Null, then the account's user
  // and password, in that order.
  RecordSet bills = dao.connection().Query(
      dao.sql().BillStates(),
      {Value::Text(reference.ToText()), fiscal_year.IsNull() ? Value::Null() : fiscal_year,
       Value::Text(dao.StrURLUser), Value::Text(dao.StrURLPassword)});
  // Kept when the query yields no row.
  std::string state = "there is no such bill of fiscal year " +
                      (fiscal_year.IsNull() ? std::string("(none)") : fiscal_year.ToText()) +
                      " in SP";
  for (; !bills.Eof(); bills.MoveNext()) {
    const Value& code = bills.Field(0);
    const std::string text = code.IsNull() ? "Null" : code.ToText();
    // Any row answered 200 or 101 counts as accepted and adds no finding; otherwise the state
    // describes the last row read, e.g. "0" gives "still pending".
    if (text == "200" || text == "101") return findings;
    state = text == "0" ? "the bill is still pending" : "the bill was answered " + text;
  }
  findings.push_back({"ref_invoice_number", reference.ToText(),
                      "its bill must be in SP and accepted, but " + state +
                          ": the IRD will answer 105; post the bill first"});
  return findings;
}

std::string ExplainFindings(const std::vector<ModelFinding>& findings) {
  // An empty list still yields a line, so the log always says something.
  if (findings.empty()) return "no known cause found";
  std::string out;
  for (const ModelFinding& f : findings) {
    if (!out.empty()) out += "; ";
    out += f.field + " '" + f.value + "': " + f.rule;
  }
  return out;
}

}  // namespace dravo::ird
