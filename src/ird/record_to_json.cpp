#include "ird/record_to_json.h"

#include <cstdio>
#include <regex>
#include <string_view>

#include "base/text_codec.h"

namespace dravo::ird {
namespace {

// A JSON string literal holding `text`: quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset where the character after the first `count` characters starts.
std::size_t OffsetAfterChars(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < s.size() && seen < count; ++seen) {
    ++i;
    while (i < s.size() && IsUtf8Continuation(s[i])) ++i;
  }
  return i;
}

// Byte offset where the last `count` characters start.
std::size_t OffsetOfLastChars(std::string_view s, std::size_t count) {
  std::size_t i = s.size();
  for (std::size_t seen = 0; i > 0 && seen < count; ++seen) {
    --i;
    while (i > 0 && IsUtf8Continuation(s[i])) --i;
  }
  return i;
}

// "2079/080" -> "2079.080": the first four characters, ".0", the last two (UTF-8 aware).
std::string FiscalYear(std::string_view text) {
  return std::string(text.substr(0, OffsetAfterChars(text, 4))) + ".0" +
         std::string(text.substr(OffsetOfLastChars(text, 2)));
}

std::string Replaced(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

std::string WithoutBackslashes(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\\') out += c;
  return out;
}

// The isrealtime value goes out bare in lower case (a bit gives true/false). Only a JSON
// literal or number may stand bare; any other text is quoted so the body stays valid JSON.
std::string RealTimeValue(const Value& value) {
  static const std::regex bare_json(
      "true|false|null|-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?");
  std::string lowered = AsciiLower(value.ToText());
  return std::regex_match(lowered, bare_json) ? lowered : JsonString(lowered);
}

// The value text of one field, by the first rule that applies.
std::string ValueText(const std::string& name, const Value& value) {
  if (value.IsNull()) return "null";
  const std::string upper = AsciiUpper(name);
  if (upper == "FISCAL_YEAR") return JsonString(FiscalYear(value.ToText()));
  if (upper == "INVOICE_DATE" || upper == "CREDIT_NOTE_DATE")
    return JsonString(Replaced(value.ToText(), '/', '.'));
  if (name == "isrealtime") return RealTimeValue(value);
  return JsonString(WithoutBackslashes(value.ToText()));
}

}  // namespace

std::string RecordToJson(const RecordSet& Records) {
  const int last = Records.FieldCount() - 4;  // the last three fields are not written
  std::string out = "{";
  for (int i = 0; i <= last; ++i) {
    const std::string& name = Records.FieldName(i);
    if (i > 0) out += ',';
    out += JsonString(name) + ":" + ValueText(name, Records.Field(i));
  }
  return out + "}";
}

}  // namespace dravo::ird
