#pragma once
// Reading the IRD's response code: the number that an answer's text begins with. Blanks, tabs,
// carriage returns and line feeds are ignored wherever they stand; then the longest prefix
// that forms a decimal number (optional sign, digits, one decimal point, optional exponent)
// is read, and a text that does not begin with a number gives 0.
//
// The interface answers some invalid requests with a JSON object instead, e.g. HTTP 400 with
// {"message":"104"}: an answer that does not begin with a number but is a JSON object whose
// "message" member is a number, or a text that begins with one, carries that number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::ird {

// The number the answer carries, or nullopt when it carries none (an error page, an empty
// body): such an answer reads as code 0 but is no answer of the IRD's. A number beyond what a
// double holds is the infinity of its sign.
std::optional<double> AnswerNumber(std::string_view text);

// A bill's code: the number rounded to the nearest integer, ties to the even one. Throws
// dravo::Error when it falls outside the signed 32-bit range.
std::int32_t ReadBillCode(std::string_view text);

// A return's code: the number as read, fraction included (an infinity beyond a double).
double ReadReturnCode(std::string_view text);

// The shortest decimal text that reads back as `code`, in plain digits (no exponent, so that
// every SQL dialect takes it as a literal): 200, 200.5, 0, -3, 1000000000000000000000000000000.
// Throws dravo::Error for an infinity.
std::string CodeSqlText(double code);

}  // namespace dravo::ird
