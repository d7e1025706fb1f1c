#include "base/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/error.h"

namespace dravo {

Value Value::Text(std::string utf8) {
  Value v;
  v.kind_ = Kind::Text;
  v.data_ = std::move(utf8);
  return v;
}

Value Value::Integer(std::int64_t i) {
  Value v;
  v.kind_ = Kind::Integer;
  v.data_ = i;
  return v;
}

Value Value::Decimal(std::string exact_text) {
  Value v;
  v.kind_ = Kind::Decimal;
  v.data_ = std::move(exact_text);
  return v;
}

Value Value::Real(double d) {
  Value v;
  v.kind_ = Kind::Real;
  v.data_ = d;
  return v;
}

Value Value::Boolean(bool b) {
  Value v;
  v.kind_ = Kind::Boolean;
  v.data_ = b;
  return v;
}

Value Value::FromDateTime(const DateTime& dt) {
  Value v;
  v.kind_ = Kind::DateTime;
  v.data_ = dt;
  return v;
}

std::string Value::ToText() const {
  switch (kind_) {
    case Kind::Null:
      throw Error("a Null value cannot be converted to text");
    case Kind::Text:
    case Kind::Decimal:
      return std::get<std::string>(data_);
    case Kind::Integer:
      return std::to_string(std::get<std::int64_t>(data_));
    case Kind::Real: {
      char buffer[64];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(data_));
      return std::string(buffer, end);
    }
    case Kind::Boolean:
      return std::get<bool>(data_) ? "True" : "False";
    case Kind::DateTime: {
      const auto& t = std::get<DateTime>(data_);
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                    t.hour, t.minute, t.second);
      return buffer;
    }
  }
  return {};
}

std::int64_t Value::ToInteger() const {
  switch (kind_) {
    case Kind::Integer:
      return std::get<std::int64_t>(data_);
    case Kind::Boolean:
      return std::get<bool>(data_) ? 1 : 0;
    case Kind::Real: {
      double d = std::get<double>(data_);
      if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
      break;
    }
    case Kind::Text:
    case Kind::Decimal: {
      const std::string& s = std::get<std::string>(data_);
      // Accept a whole number, optionally with a zero fraction ("42", "42.00").
      std::int64_t whole = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), whole);
      if (ec == std::errc() && end != s.data()) {
        const char* p = end;
        if (p != s.data() + s.size() && *p == '.') {
          ++p;
          while (p != s.data() + s.size() && *p == '0') ++p;
        }
        if (p == s.data() + s.size()) return whole;
      }
      if (ec == std::errc::result_out_of_range)
        throw Error("the value " + s + " does not fit in 64 bits");
      break;
    }
    case Kind::Null:
      throw Error("a Null value cannot be converted to a number");
    case Kind::DateTime:
      break;
  }
  throw Error("the value " + ToText() + " is not a whole number");
}

bool Value::AsBoolean() const { return std::get<bool>(data_); }

const DateTime& Value::AsDateTime() const { return std::get<DateTime>(data_); }

}  // namespace dravo
