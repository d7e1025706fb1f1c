/*
 * Tests RecordToJson on one-row record sets: a full body byte for byte, each value rule in the
 * order it is tried, the dropping of the last three fields, and escaping checked by parsing back
 * with nlohmann::json. OneRow adds the three unwritten fields, and Written cuts one field's value
 * text out of the body.
 */
#include "ird/record_to_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dravo::ird {
namespace {

// A record set of one row whose last three fields are the ones that are never written.
RecordSet OneRow(std::vector<std::string> names, std::vector<Value> values) {
  // Integer zeros are enough for the tail, because its values are never written.
  for (const char* tail : {"send", "voucher_No", "response_code"}) {
    names.emplace_back(tail);
    values.push_back(Value::Integer(0));
  }
  return RecordSet(std::move(names), {std::move(values)});
}

// The body of a single field, as the value part of its pair.
std::string Written(const std::string& name, const Value& value) {
  // rfind from position 0 checks that the body begins with the prefix. The prefix is built
  // unescaped, so only plain names fit. The slice then drops the prefix and the closing brace.
  std::string json = RecordToJson(OneRow({name}, {value}));
  std::string prefix = "{\"" + name + "\":";
  EXPECT_EQ(json.rfind(prefix, 0), 0u) << json;
  EXPECT_TRUE(nlohmann::json::accept(json)) << json;
  return json.substr(prefix.size(), json.size() - prefix.size() - 1);
}

TEST(RecordToJson, WorkedExampleByteForByte) {
  RecordSet rs(
      {"seller_pan", "Buyer_pan", "fiscal_year", "buyer_name", "invoice_date", "total_sales",
       "isrealtime", "datetimeClient", "send", "voucher_No", "response_code"},
      {{Value::Text("123456789"), Value::Null(), Value::Text("2079/080"),
        Value::Text("A\\B Traders"), Value::Text("2079/05/20"), Value::Decimal("1130.5"),
        Value::Boolean(true), Value::Text("2023-05-01T10:20:30"), Value::Text("x"),
        Value::Integer(42), Value::Integer(0)}});
  // One rule per field: null stays bare, 2079/080 becomes 2079.080, the backslash is dropped,
  // slashes become dots, the decimal is quoted and isrealtime stays bare. The last three fields
  // are absent.
  EXPECT_EQ(RecordToJson(rs),
            R"({"seller_pan":"123456789","Buyer_pan":null,"fiscal_year":"2079.080",)"
            R"("buyer_name":"AB Traders","invoice_date":"2079.05.20","total_sales":"1130.5",)"
            R"("isrealtime":true,"datetimeClient":"2023-05-01T10:20:30"})");
  EXPECT_EQ(rs.Field(0).ToText(), "123456789");  // still on its row
}

// For 2079/2080, the first four characters, 2079, then .0 and the last two, 80, give 2079.080. For
// 79 the result is 79, .0 and 79 again. The fiscal rule keeps the backslash that the last rule
// would drop. IsRealTime is not the exact name, so it is quoted.
TEST(RecordToJson, ValueRulesInOrder) {
  struct Case {
    std::string name;
    Value value;
    std::string written;
  } cases[] = {
      // A Null wins over every name rule.
      {"fiscal_year", Value::Null(), "null"},
      {"invoice_date", Value::Null(), "null"},
      {"isrealtime", Value::Null(), "null"},
      {"buyer_name", Value::Null(), "null"},
      // Fiscal year: first four characters, ".0", last two; any case of the name.
      {"fiscal_year", Value::Text("2079/2080"), R"("2079.080")"},
      {"FISCAL_YEAR", Value::Text("2079/080"), R"("2079.080")"},
      {"Fiscal_Year", Value::Text("2079-80"), R"("2079.080")"},
      {"fiscal_year", Value::Text("79"), R"("79.079")"},
      {"fiscal_year", Value::Text(""), R"(".0")"},
      {"fiscal_year", Value::Text("२०७९/०८०"), R"("२०७९.0८०")"},    // characters, not bytes
      {"fiscal_year", Value::Text("20\\9/080"), R"("20\\9.080")"},  // backslash kept, escaped
      // Dates: "/" becomes ".", nothing else changes.
      {"invoice_date", Value::Text("2079/05/20"), R"("2079.05.20")"},
      {"Credit_Note_Date", Value::Text("2079/05/20"), R"("2079.05.20")"},
      {"invoice_date", Value::Text("2079.05.20"), R"("2079.05.20")"},
      {"credit_note_date", Value::Text("2079-05-20"), R"("2079-05-20")"},
      // isrealtime exactly: lower case, bare; any other spelling is ordinary text.
      {"isrealtime", Value::Boolean(true), "true"},
      {"isrealtime", Value::Boolean(false), "false"},
      {"isrealtime", Value::Text("TRUE"), "true"},
      {"isrealtime", Value::Integer(1), "1"},
      {"isrealtime", Value::Text("Yes"), R"("yes")"},  // not a JSON literal: quoted
      {"isrealtime", Value::Text("1, 2"), R"("1, 2")"},
      {"IsRealTime", Value::Boolean(true), R"("True")"},
      // Everything else: backslashes removed, quoted.
      {"buyer_name", Value::Text("A\\B"), R"("AB")"},
      {"buyer_name", Value::Text("\\\\\\"), R"("")"},
      {"total_sales", Value::Decimal("1130.50"), R"("1130.5")"},  // no trailing zero
      {"vat", Value::Integer(-7), R"("-7")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " = " + (c.value.IsNull() ? "Null" : c.value.ToText()));
    EXPECT_EQ(Written(c.name, c.value), c.written);
  }
}

TEST(RecordToJson, WritesAllButTheLastThreeFields) {
  // The last index written is FieldCount - 4. With 0 or 3 fields it is negative, so the body is
  // empty. With 4 fields it is 0, so only a is written.
  EXPECT_EQ(RecordToJson(RecordSet({}, {{}})), "{}");
  EXPECT_EQ(RecordToJson(RecordSet({"a", "b", "c"},
                                   {{Value::Text("1"), Value::Text("2"), Value::Text("3")}})),
            "{}");
  EXPECT_EQ(RecordToJson(RecordSet({"a", "b", "c", "d"}, {{Value::Text("1"), Value::Text("2"),
                                                           Value::Text("3"), Value::Text("4")}})),
            R"({"a":"1"})");
  EXPECT_EQ(RecordToJson(OneRow({"x", "Y"}, {Value::Text("1"), Value::Text("2")})),
            R"({"x":"1","Y":"2"})");
}

// The fiscal_year quote and line break fall between the kept first four and last two characters.
// The isrealtime text is no JSON literal, so it is quoted with its quote and backslash escaped.
TEST(RecordToJson, EscapesWhatJsonDoesNotAllowBare) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected_value;  // as parsed back
  } cases[] = {
      {"buyer_name", "Ram \"Shop\"", "Ram \"Shop\""},
      {"buyer_name", "line1\nline2\ttab\r\b\f", "line1\nline2\ttab\r\b\f"},
      {"buyer_name", std::string("nul\x01\x1f", 5), std::string("nul\x01\x1f", 5)},
      {"buyer_name", "back\\slash \"q\"", "backslash \"q\""},
      {"invoice_date", "20\\79/05\"", "20\\79.05\""},
      {"fiscal_year", "2079\"/\n80", "2079.080"},
      {"isrealtime", "tr\"ue\\", "tr\"ue\\"},
      {"buyer_name", "नेपाल", "नेपाल"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " = " + c.text);
    std::string json = RecordToJson(OneRow({c.name}, {Value::Text(c.text)}));
    ASSERT_TRUE(nlohmann::json::accept(json)) << json;
    EXPECT_EQ(nlohmann::json::parse(json).at(c.name), c.expected_value);
  }
  // Names get the same escaping as values, so this key parses back intact.
  std::string json = RecordToJson(OneRow({"we\"ird\\key\n"}, {Value::Text("v")}));
  ASSERT_TRUE(nlohmann::json::accept(json)) << json;
  EXPECT_EQ(nlohmann::json::parse(json).at("we\"ird\\key\n"), "v");
}

}  // namespace
}  // namespace dravo::ird
