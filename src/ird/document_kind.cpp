#include "ird/document_kind.h"

#include <optional>

#include "base/error.h"
#include "ird/response_code.h"

namespace dravo::ird {
namespace {

// The response codes the interface documents. A body whose code (as the kind reads it) is
// another number (an error page "404 page not found", a proxy's "407 ...", an unknown code) or
// that carries none is no answer of the IRD's, whatever the HTTP status.
bool IsIrdCode(double code) {
  for (const int known : {100, 101, 102, 103, 104, 105, 200})
    if (code == known) return true;
  return false;
}

// The answer whose code `read` reads from the body; `already_received_accepted` says whether
// 101 counts as accepted besides 200.
IrdAnswer ReadAnswer(std::string_view response, double (*read)(std::string_view),
                     bool already_received_accepted) {
  std::optional<double> code;
  try {
    if (AnswerNumber(response)) code = read(response);
  } catch (const Error&) {
    // A number beyond what the code can be is no code of the IRD's.
  }
  if (!code || !IsIrdCode(*code)) return {"0", false, false};
  const int known = static_cast<int>(*code);
  return {std::to_string(known), known == 200 || (already_received_accepted && known == 101), true};
}

// Bills: the number rounded to the nearest integer.
double BillCode(std::string_view response) { return ReadBillCode(response); }

IrdAnswer BillAnswer(std::string_view response) { return ReadAnswer(response, &BillCode, true); }
IrdAnswer ReturnAnswer(std::string_view response) {
  return ReadAnswer(response, &ReadReturnCode, false);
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
                         &db::SqlDialect::UpdateBillAccepted,
                         &db::SqlDialect::BillSelectionTop};

const DocumentKind kReturn{"SR",
                           "Ref_Invoice_Number",
                           "SR",
                           6,
                           &ReturnAnswer,
                           &db::SqlDialect::ReturnSelection,
                           &db::SqlDialect::ReturnQuery,
                           &db::SqlDialect::ReturnQueryWithCode,
                           &db::SqlDialect::UpdateReturnCode,
                           &db::SqlDialect::UpdateReturnAccepted,
                           nullptr};

std::string DocumentNameOf(const RecordSet& rows, const DocumentKind& kind,
                           const std::string& number) {
  if (std::string_view(kind.table) != "SR") return number;
  if (!rows.HasField("credit_note_number")) return "of bill " + number;
  const Value& note = rows.Field("credit_note_number");
  if (note.IsNull() || note.ToText().empty()) return "of bill " + number;
  return note.ToText() + " of bill " + number;
}

}  // namespace dravo::ird
