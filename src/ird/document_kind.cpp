#include "ird/document_kind.h"

#include "ird/response_code.h"

namespace dravo::ird {
namespace {

IrdAnswer BillAnswer(std::string_view response) {
  const std::int32_t code = ReadBillCode(response);
  return {std::to_string(code), code == 200 || code == 101, AnswerNumber(response).has_value()};
}

IrdAnswer ReturnAnswer(std::string_view response) {
  const double code = ReadReturnCode(response);
  return {CodeSqlText(code), code == 200.0, AnswerNumber(response).has_value()};
}

}  // namespace

const DocumentKind kBill{"SP",
                         "Invoice_Number",
                         "S",
                         10,
                         &BillAnswer,
                         &db::SqlDialect::BillSelection,
                         &db::SqlDialect::BillQuery,
                         &db::SqlDialect::UpdateBillCode,
                         &db::SqlDialect::UpdateBillAccepted};

const DocumentKind kReturn{"SR",
                           "Ref_Invoice_Number",
                           "SR",
                           6,
                           &ReturnAnswer,
                           &db::SqlDialect::ReturnSelection,
                           &db::SqlDialect::ReturnQuery,
                           &db::SqlDialect::UpdateReturnCode,
                           &db::SqlDialect::UpdateReturnAccepted};

}  // namespace dravo::ird
