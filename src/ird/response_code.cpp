#include "ird/response_code.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace dravo::ird {
namespace {

bool IsIgnored(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The text without the characters that are ignored wherever they stand.
std::string WithoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (!IsIgnored(c)) out += c;
  return out;
}

// Length of the longest prefix that is a decimal number; 0 when there is none.
std::size_t NumberPrefixLength(const std::string& s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  // An exponent counts only when at least one digit follows its letter and sign.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && IsDigit(s[j])) {
      while (j < s.size() && IsDigit(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

// The number the text begins with, or nullopt.
std::optional<double> LeadingNumber(std::string_view text) {
  std::string s = WithoutBlanks(text);
  std::size_t length = NumberPrefixLength(s);
  if (length == 0) return std::nullopt;
  std::string number = s.substr(0, length);
  if (number[0] == '+') number.erase(0, 1);  // from_chars takes no plus sign
  double value = 0.0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Beyond what a double holds: strtod gives the infinity of its sign (or 0 for a number too
  // close to zero), which every reader of the code takes as out of range.
  if (ec == std::errc::result_out_of_range) return std::strtod(number.c_str(), nullptr);
  if (ec != std::errc() || end != number.data() + number.size())
    throw Error("the IRD's response code " + number + " cannot be read as a number");
  return value;
}

// Longer answers are no JSON message of the interface's; they are not parsed.
constexpr std::size_t kLongestJsonAnswer = 64 * 1024;

// The number in the "message" member of a JSON object answer.
std::optional<double> MessageNumber(std::string_view text) {
  if (text.size() > kLongestJsonAnswer) return std::nullopt;
  const nlohmann::json answer = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object()) return std::nullopt;
  const auto message = answer.find("message");
  if (message == answer.end()) return std::nullopt;
  if (message->is_number()) {
    const double value = message->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
  }
  if (message->is_string()) return LeadingNumber(message->get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

std::optional<double> AnswerNumber(std::string_view text) {
  if (std::optional<double> leading = LeadingNumber(text)) return leading;
  return MessageNumber(text);
}

std::int32_t ReadBillCode(std::string_view text) {
  double rounded =
      std::nearbyint(AnswerNumber(text).value_or(0.0));  // default rounding: ties to even
  if (rounded < std::numeric_limits<std::int32_t>::min() ||
      rounded > std::numeric_limits<std::int32_t>::max())
    throw Error("the IRD's response code " + CodeSqlText(rounded) +
                " is outside the 32-bit range of a bill's code");
  return static_cast<std::int32_t>(rounded);
}

double ReadReturnCode(std::string_view text) { return AnswerNumber(text).value_or(0.0); }

std::string CodeSqlText(double code) {
  if (!std::isfinite(code)) throw Error("the response code is beyond what a number can hold");
  if (code == 0.0) return "0";  // also for -0
  // The shortest digits that read back as `code`, in scientific form: [-]d[.ddd]e[+-]xx.
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, code, std::chars_format::scientific);
  if (ec != std::errc()) throw Error("the response code cannot be written as decimal text");
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  const bool negative = scientific.front() == '-';
  if (negative) scientific.remove_prefix(1);
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // The same digits written out with the decimal point in place, padded with zeros.
  const int whole_digits = exponent + 1;
  const int count = static_cast<int>(digits.size());
  std::string plain;
  if (whole_digits >= count)
    plain = digits + std::string(static_cast<std::size_t>(whole_digits - count), '0');
  else if (whole_digits <= 0)
    plain = "0." + std::string(static_cast<std::size_t>(-whole_digits), '0') + digits;
  else
    plain = digits.substr(0, static_cast<std::size_t>(whole_digits)) + "." +
            digits.substr(static_cast<std::size_t>(whole_digits));
  return negative ? "-" + plain : plain;
}

}  // namespace dravo::ird
