#pragma once
// One value of a record set's field. It keeps the kind the database gave it, so that the
// serializer and the cycle see Null, text, numbers, booleans and date-times as they are.
#include <compare>
#include <cstdint>
#include <string>
#include <variant>

namespace dravo {

struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  auto operator<=>(const DateTime&) const = default;
};

class Value {
 public:
  enum class Kind { Null, Text, Integer, Decimal, Real, Boolean, DateTime };

  Value() = default;  // Null
  static Value Null() { return Value(); }
  static Value Text(std::string utf8);
  static Value Integer(std::int64_t v);
  // An exact decimal as the server writes it, e.g. "1130.50"; never passed through a double.
  static Value Decimal(std::string exact_text);
  static Value Real(double v);
  static Value Boolean(bool v);
  static Value FromDateTime(const DateTime& v);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }

  // The ordinary conversion to text: text as is, integers as their digits, decimals in their
  // shortest exact form (1130.50 as "1130.5", 1000.00 as "1000"), reals in their shortest
  // round-trip form, booleans "True"/"False", date-times
  // "yyyy-mm-dd hh:mm:ss". A Null cannot be converted: throws dravo::Error.
  std::string ToText() const;
  // Integer value of an integer, a boolean (1/0), or a decimal/real/text that holds a whole
  // number. Throws dravo::Error for Null or anything else.
  std::int64_t ToInteger() const;
  bool AsBoolean() const;  // precondition: kind() == Boolean
  // The decimal exactly as given, trailing zeros and all. Precondition: kind() == Decimal.
  const std::string& AsDecimalText() const;
  const DateTime& AsDateTime() const;  // precondition: kind() == DateTime

  bool operator==(const Value&) const = default;

 private:
  Kind kind_ = Kind::Null;
  std::variant<std::monostate, std::string, std::int64_t, double, bool, DateTime> data_;
};

}  // namespace dravo
