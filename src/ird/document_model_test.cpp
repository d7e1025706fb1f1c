/*
 * Checks that a valid bill passes, that each rule's finding carries its field, shown value and
 * rule text, that a return is judged on its own date, and that the calendar knows only its years
 * and months.
 */
#include "ird/document_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ird/bs_calendar.h"

namespace dravo::ird {
namespace {

using ::testing::ElementsAre;
using ::testing::FieldsAre;
using ::testing::IsEmpty;

const DateTime kNow{2024, 12, 12, 10, 0, 0, 0};

// A bill that breaks no rule, which each test alters in one place; Buyer_pan is null, which
// passes, and datetimeClient sits 60 s before kNow.
std::string Bill(const std::string& changes) {
  return R"({"username":"u","password":"secret-pw","seller_pan":"600000001","Buyer_pan":null,)"
         R"("fiscal_year":"2081.082","buyer_name":"A","invoice_number":"SI-1",)"
         R"("invoice_date":"2081.08.27","total_sales":"1130.00","taxable_sales_vat":"1000",)"
         R"("vat":"130","excisable_amount":"0","excise":"0","taxable_sales_hst":"0","hst":"0",)"
         R"("amount_for_esf":"0","esf":"0","export_sales":"0","tax_exempted_sales":"0",)"
         R"("isrealtime":false,"datetimeClient":"2024-12-12T09:59:00")" +
         changes + "}";
}

TEST(DocumentModel, AValidBillHasNoFinding) {
  EXPECT_THAT(CheckMessage(MessageKind::kBill, Bill(""), kNow), IsEmpty());
}

TEST(DocumentModel, EachFindingNamesFieldValueAndRule) {
  // A later key of the same name (other case) loses to the first, so the changes go in a
  // body whose fields are replaced by text substitution.
  auto with = [](std::string from, std::string to) {
    std::string body = Bill("");
    // Only the first occurrence is replaced, so each `from` must be unique in Bill's body or carry
    // its key, as the vat change does.
    body.replace(body.find(from), from.size(), to);
    return CheckMessage(MessageKind::kBill, body, kNow);
  };
  EXPECT_THAT(with(R"("600000001")", R"("60000001")"),
              ElementsAre(FieldsAre("seller_pan", "60000001", "a PAN of nine digits")));
  EXPECT_THAT(with(R"("2081.082")", R"("2081.083")"),
              ElementsAre(FieldsAre("fiscal_year", "2081.083",
                                    "a fiscal year of two consecutive years, e.g. 2081.082")));
  // Month 3 of 2081 has 31 days, so day 32 fails before the fiscal year is looked at.
  EXPECT_THAT(with(R"("2081.08.27")", R"("2081.03.32")"),
              ElementsAre(FieldsAre("invoice_date", "2081.03.32",
                                    "a real Bikram Sambat date: month 3 of 2081 has 31 days")));
  // Month 2 of 2081 has 32 days, so the date is real but lies before Shrawan and outside 2081.082;
  // the span's end day is the calendar's length of month 3 of 2082.
  EXPECT_THAT(with(R"("2081.08.27")", R"("2081.02.32")"),
              ElementsAre(FieldsAre("invoice_date", "2081.02.32",
                                    "a date within the fiscal year (2081.04.01 to 2082.03.32)")));
  EXPECT_THAT(with(R"("1130.00")", R"("1130.505")"),
              ElementsAre(FieldsAre("total_sales", "1130.505",
                                    "an amount with at most two decimal places")));
  EXPECT_THAT(with(R"("vat":"130")", R"("vat":"-130")"),
              ElementsAre(FieldsAre("vat", "-130", "an amount that is not negative")));
  // 61 s after kNow, one second past the allowance.
  EXPECT_THAT(with(R"("2024-12-12T09:59:00")", R"("2024-12-12T10:01:01")"),
              ElementsAre(FieldsAre("datetimeClient", "2024-12-12T10:01:01",
                                    "a client time that is not in the future")));
  // A null client time gives one finding, because the time check is skipped when the member is not
  // text.
  EXPECT_THAT(with(R"("2024-12-12T09:59:00")", "null"),
              ElementsAre(FieldsAre("datetimeClient", "null", "present, as text")));
  // A password is never shown, not even when it breaks a rule.
  EXPECT_THAT(with(R"("secret-pw")", "[1]"),
              ElementsAre(FieldsAre("password", "(not shown)", "present, as text")));
  EXPECT_THAT(CheckMessage(MessageKind::kBill, "[]", kNow),
              ElementsAre(FieldsAre("(body)", "", "one JSON object")));
}

TEST(DocumentModel, ReturnsAreCheckedOnTheirOwnFields) {
  // The return's date is the first day of the next fiscal year, so it is the only finding; the
  // invoice fields are present but not required.
  std::string body = Bill(R"(,"ref_invoice_number":"SI-1","credit_note_number":"CN-1",)"
                          R"("reason_for_return":"damaged","credit_note_date":"2082.04.01")");
  EXPECT_THAT(CheckMessage(MessageKind::kReturn, body, kNow),
              ElementsAre(FieldsAre("credit_note_date", "2082.04.01",
                                    "a date within the fiscal year (2081.04.01 to 2082.03.32)")));
}

TEST(BsCalendar, KnownYearsOnly) {
  EXPECT_EQ(BsMonthDays(2081, 2), 32);
  EXPECT_EQ(BsMonthDays(2081, 3), 31);
  EXPECT_EQ(BsMonthDays(kFirstBsYear - 1, 1), 0);
  EXPECT_EQ(BsMonthDays(kLastBsYear + 1, 1), 0);
  EXPECT_EQ(BsMonthDays(2081, 13), 0);
  EXPECT_EQ(BsMonthDays(2081, 0), 0);
}

}  // namespace
}  // namespace dravo::ird
