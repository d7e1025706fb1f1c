#include "base/value.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace dravo {
namespace {

// Amounts go out as text: a fixed-scale column's trailing zeros are not part of the amount
// (the interface rejects more than two decimal places), and no binary floating point is used.
TEST(Value, DecimalsReadInTheirShortestExactForm) {
  struct Case {
    const char* exact;
    const char* text;
  } cases[] = {
      {"1130.50", "1130.5"}, {"1130.5000", "1130.5"},
      {"1000.00", "1000"},   {"0.00", "0"},
      {"-0.00", "0"},        {"0", "0"},
      {"100", "100"},        {"-0.50", "-0.5"},
      {"12.3400", "12.34"},  {"+7.10", "7.1"},
      {"0.05", "0.05"},      {"123456789012345678.90", "123456789012345678.9"},
      {"-12.", "-12"},       {"not a number", "not a number"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value::Decimal(c.exact).ToText(), c.text) << c.exact;
  EXPECT_EQ(Value::Decimal("1130.50"), Value::Decimal("1130.50"));  // kept exactly as given
  EXPECT_EQ(Value::Decimal("42.00").ToInteger(), 42);
  EXPECT_THROW(Value::Decimal("42.50").ToInteger(), Error);
}

}  // namespace
}  // namespace dravo
