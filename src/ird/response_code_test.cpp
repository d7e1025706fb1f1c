/*
 * Tests the reading of IRD response codes from answer texts: bill codes rounded to 32-bit
 * integers, return codes kept as doubles, whether an answer carries a number at all (JSON
 * "message" bodies included), and the plain decimal SQL text of a code. Each table test checks
 * both readers on the same text, so the two stay consistent.
 */
#include "ird/response_code.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "base/error.h"

namespace dravo::ird {
namespace {

TEST(ResponseCode, ReadsTheNumberTheTextBeginsWith) {
  // Each text gives both readings: " 2\t0\n0" loses its blanks and reads 200; "1.5.5" stops at the
  // second point, so 1.5, which rounds to 2; "201.5" and "-2.5" are ties and go to the even 202
  // and -2; "2e" has no exponent digits, so reads 2.
  struct Case {
    std::string text;
    std::int32_t bill;
    double ret;
  } cases[] = {
      {"200", 200, 200},
      {" 200", 200, 200},
      {"200 OK", 200, 200},
      {"200OK", 200, 200},
      {"abc", 0, 0},
      {"", 0, 0},
      {"OK 200", 0, 0},
      {"200.5", 200, 200.5},
      {"201.5", 202, 201.5},
      {"-2.5", -2, -2.5},
      {"-3", -3, -3},
      {"+101", 101, 101},
      {"1e3", 1000, 1000},
      {"1E+2x", 100, 100},
      {"2e", 2, 2},
      {"2e+", 2, 2},
      {".5", 0, 0.5},
      {"1.5.5", 2, 1.5},
      {"-", 0, 0},
      {".", 0, 0},
      {" 2\t0\n0", 200, 200},
      {"\r\n200\r\n", 200, 200},
      {"200.0", 200, 200},
      {"{\"code\":200}", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    EXPECT_EQ(ReadBillCode(c.text), c.bill);
    EXPECT_EQ(ReadReturnCode(c.text), c.ret);
  }
}

// Whether an answer carries a number at all: an error page or an empty body does not, and
// the interface's JSON answers to invalid requests carry theirs in "message".
TEST(ResponseCode, AnswerNumberTellsAnswersFromNoAnswer) {
  struct Case {
    std::string text;
    std::optional<double> number;
  } cases[] = {
      {"200", 200},
      {"0", 0},
      {" -3 done", -3},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"<html><body>502 Bad Gateway</body></html>", std::nullopt},
      {"Service Unavailable", std::nullopt},
      {R"({"message":"104"})", 104},
      {R"({"message": 104})", 104},
      {R"({ "message" : " 105 " , "errors": {"x": ["y"]} })", 105},
      {R"({"message":"104 invalid model"})", 104},
      {R"({"message":"200.5"})", 200.5},
      {R"({"message":"Invalid model"})", std::nullopt},
      {R"({"message":null})", std::nullopt},
      {R"({"message":true})", std::nullopt},
      {R"({"message":{"code":104}})", std::nullopt},
      {R"({"Message":"104"})", std::nullopt},
      {R"({"code":200})", std::nullopt},
      {R"(["message", 104])", std::nullopt},
      {R"({"message":"104")", std::nullopt},  // cut short: not JSON
      {R"({"message":1e400})", std::nullopt},
  };
  // Where AnswerNumber finds nothing, ReadReturnCode must still read 0, so the two are checked
  // together.
  for (const Case& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    EXPECT_EQ(AnswerNumber(c.text), c.number);
    EXPECT_EQ(ReadReturnCode(c.text), c.number.value_or(0.0));
  }
  EXPECT_EQ(ReadBillCode(R"({"message":"104"})"), 104);
  // A body of 100000 unclosed braces is no JSON object, so it carries no number.
  EXPECT_EQ(AnswerNumber(std::string(100000, '{')), std::nullopt);
}

TEST(ResponseCode, BillCodesMustFitIn32Bits) {
  EXPECT_EQ(ReadBillCode("2147483647"), 2147483647);
  EXPECT_EQ(ReadBillCode("-2147483648"), -2147483647 - 1);
  // 2147483647.4 rounds down into range, but 2147483647.5 is a tie that rounds to the even
  // 2147483648, one past the limit, so it throws.
  EXPECT_EQ(ReadBillCode("2147483647.4"), 2147483647);
  for (const char* text : {"2147483648", "2147483647.5", "-2147483649", "1e10", "99999999999"})
    EXPECT_THROW(ReadBillCode(text), Error) << text;
  EXPECT_THROW(ReadBillCode("1e999"), Error);
}

TEST(ResponseCode, ReturnCodesKeepLargeNumbers) {
  EXPECT_EQ(ReadReturnCode("99999999999"), 99999999999.0);
  EXPECT_EQ(ReadReturnCode("1e30"), 1e30);
  // Beyond a double, the reading is the infinity of its sign, and 1e-999 underflows to 0; only
  // CodeSqlText refuses the infinity.
  EXPECT_EQ(ReadReturnCode("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ReadReturnCode("-1e999"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(ReadReturnCode("1e-999"), 0.0);
  EXPECT_THROW(CodeSqlText(ReadReturnCode("1e999")), Error);
}

TEST(ResponseCode, SqlTextIsShortestPlainDecimal) {
  struct Case {
    double code;
    std::string text;
  } cases[] = {
      {200, "200"},
      {100, "100"},
      {0, "0"},
      {-0.0, "0"},
      {200.5, "200.5"},
      {-3, "-3"},
      {0.1, "0.1"},
      {99999999999.0, "99999999999"},
      {1e30, "1000000000000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {-123.25, "-123.25"},
      {1234567.125, "1234567.125"},
      {2e5, "200000"},
  };
  // -0.0 prints as "0", and 1.5e-7 prints as "0.00000015": plain digits, never an exponent.
  for (const Case& c : cases) EXPECT_EQ(CodeSqlText(c.code), c.text);
}

}  // namespace
}  // namespace dravo::ird
