#include "ird/document_kind.h"

#include <cmath>
#include <limits>

#include "base/error.h"
#include "ird/response_code.h"

namespace dravo::ird {
namespace {

// A number the column cannot hold. It still ends the row's wait: an answer the IRD gave is
// never met by posting the document again.
IrdAnswer UnfitAnswer(double number) {
  std::string as_given = "beyond what a number can hold";
  if (std::isfinite(number))
    as_given = CodeSqlText(number);
  else if (number < 0)
    as_given = "-" + as_given;
  const std::int32_t nearest = number < 0 ? std::numeric_limits<std::int32_t>::min()
                                          : std::numeric_limits<std::int32_t>::max();
  return {std::to_string(nearest), false, true, as_given};
}

IrdAnswer BillAnswer(std::string_view response) {
  const std::optional<double> number = AnswerNumber(response);
  try {
    const std::int32_t code = ReadBillCode(response);
    return {std::to_string(code), code == 200 || code == 101, number.has_value(), {}};
  } catch (const Error&) {
    return UnfitAnswer(number.value_or(0.0));
  }
}

IrdAnswer ReturnAnswer(std::string_view response) {
  const double code = ReadReturnCode(response);
  if (!std::isfinite(code)) return UnfitAnswer(code);
  return {CodeSqlText(code), code == 200.0, AnswerNumber(response).has_value(), {}};
}

}  // namespace

const DocumentKind kBill{"SP",
                         "Invoice_Number",
                         "S",
                         10,
                         &BillAnswer,
                         &db::SqlDialect::BillSelection,
                         &db::SqlDialect::BillQuery,
                         &db::SqlDialect::BillQueryWithCode,
                         &db::SqlDialect::UpdateBillCode,
                         &db::SqlDialect::UpdateBillAccepted};

const DocumentKind kReturn{"SR",
                           "Ref_Invoice_Number",
                           "SR",
                           6,
                           &ReturnAnswer,
                           &db::SqlDialect::ReturnSelection,
                           &db::SqlDialect::ReturnQuery,
                           &db::SqlDialect::ReturnQueryWithCode,
                           &db::SqlDialect::UpdateReturnCode,
                           &db::SqlDialect::UpdateReturnAccepted};

std::string DocumentNameOf(const RecordSet& rows, const DocumentKind& kind,
                           const std::string& number) {
  if (std::string_view(kind.table) != "SR") return number;
  if (!rows.HasField("credit_note_number")) return "of bill " + number;
  const Value& note = rows.Field("credit_note_number");
  if (note.IsNull() || note.ToText().empty()) return "of bill " + number;
  return note.ToText() + " of bill " + number;
}

}  // namespace dravo::ird
