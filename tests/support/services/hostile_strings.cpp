/*
 * Builds a list of named hostile text values for input tests. The list holds a fixed set of
 * quoting, SQL, escape, script and whitespace cases, one value for each control character 0x01 to
 * 0x1F, and three long texts sized by `max_length`. Length is counted in UTF-8 code points by
 * Utf8Length, which Repeated uses to build texts of an exact length.
 */
#include "support/services/hostile_strings.h"

#include <cstdio>

namespace dravo::testing {
namespace {

// `unit` repeated until the text holds `length` characters (unit is one character or more).
std::string Repeated(const std::string& unit, std::size_t length) {
  // Whole units are appended while they still fit, then 'x' pads the rest. For example, "'\"" at
  // length 255 takes 127 units (254 characters) plus one 'x'. "abcdefghij" at 4000 takes exactly
  // 400 units.
  std::string out;
  while (Utf8Length(out) + Utf8Length(unit) <= length) out += unit;
  while (Utf8Length(out) < length) out += 'x';
  return out;
}

}  // namespace

// Counts every byte that is not a continuation byte (10xxxxxx). A three-byte Devanagari letter
// therefore counts once. The bytes are not checked to be valid UTF-8.
std::size_t Utf8Length(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::vector<HostileString> HostileStrings(std::size_t max_length) {
  std::vector<HostileString> out = {
      {"null", std::nullopt},
      {"empty", ""},
      {"single quote", "'"},
      {"double quote", "\""},
      {"quotes mixed", "O'Brien \"the\" trader"},
      {"two single quotes", "''"},
      {"drop table", "'; drop table SP; --"},
      {"drop table double", "\"; drop table SR; --"},
      {"or 1=1", "' or '1'='1"},
      {"union select", "x' UNION SELECT UName, Password FROM URLAccount --"},
      {"trigger name", "TR_SP"},
      {"comment", "/* x */ --"},
      {"semicolon braces", ";Server={evil};PWD=}"},
      {"backslash", "a\\b"},
      {"backslash quote", "\\'"},
      {"backslash end", "end\\"},
      {"json break", "\"}, {\"x\":\""},
      {"unicode escape text", "\\u0000"},
      {"percent", "100% _wild_"},
      {"devanagari", "नेपाल राजस्व विभाग"},
      {"devanagari digits", "२०७९/०८०"},
      {"4-byte utf8", "😀𝄞𠀀"},
      {"mixed scripts", "Ram राम 😀 'x'"},
      {"spaces only", "   "},
      {"leading trailing space", " x "},
      {"question mark", "?"},
      {"del char",
       "a\x7f"
       "b"},
      {"latin1 looking", "Ñandú café"},
  };
  // Each control character sits between 'a' and 'b', so no value is only the control character.
  // NUL is left out, since the loop starts at 0x01.
  for (int c = 0x01; c <= 0x1F; ++c) {
    char name[32];
    std::snprintf(name, sizeof name, "control 0x%02X", c);
    out.push_back({name, std::string("a") + static_cast<char>(c) + "b"});
  }
  // The long texts are capped at 4000 characters. A max_length of 255 gives 255, and 10000 gives
  // 4000.
  const std::size_t long_length = max_length < 4000 ? max_length : 4000;
  out.push_back({"long ascii " + std::to_string(long_length), Repeated("abcdefghij", long_length)});
  out.push_back({"long quotes " + std::to_string(long_length), Repeated("'\"", long_length)});
  // Each unit is one character of three bytes, so 4000 characters come to 12000 bytes.
  out.push_back({"long devanagari " + std::to_string(long_length), Repeated("क", long_length)});
  return out;
}

}  // namespace dravo::testing
