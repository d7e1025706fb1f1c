#include "config/stored_text.h"

#include <array>
#include <string>

#include "base/error.h"
#include "base/text_codec.h"

namespace dravo::config {
namespace {

// The marks "-", "+", "[", "]", "\", ":", ",", "." and "/" stand as the codes 180 to 188.
constexpr int kFirstMarkCode = 180;
constexpr std::array<char32_t, 9> kMarks = {U'-', U'+', U'[', U']', U'\\', U':', U',', U'.', U'/'};
constexpr int kSpaceCode = 255;

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The code a stored character stands for: a digit its value, anything else its ANSI code.
int CodeOf(char32_t c) { return IsDigit(c) ? static_cast<int>(c - U'0') : Windows1252CodeOf(c); }

int MappedCode(std::int32_t code) {
  if (code >= 128 && code <= 153) return code - 63;
  if (code >= 154 && code <= 179) return code - 57;
  if (code >= kFirstMarkCode && code <= 188)
    return static_cast<int>(kMarks[static_cast<std::size_t>(code - kFirstMarkCode)]);
  if (code >= 200 && code <= 209) return code - 200;
  if (code == kSpaceCode) return U' ';
  return code;  // 0..127, 189..199 and 210..254 stand for themselves
}

char32_t DecodedChar(std::int32_t code) {
  const int mapped = MappedCode(code);
  return mapped <= 9 ? static_cast<char32_t>(U'0' + mapped) : Windows1252Char(mapped);
}

// The stored code of one plain character, or -1 when the code cannot carry it.
int EncodedCode(char32_t c) {
  if (c >= U'A' && c <= U'Z') return 128 + static_cast<int>(c - U'A');
  if (c >= U'a' && c <= U'z') return 154 + static_cast<int>(c - U'a');
  for (std::size_t i = 0; i < kMarks.size(); ++i) {
    if (kMarks[i] == c) return kFirstMarkCode + static_cast<int>(i);
  }
  if (c == U' ') return kSpaceCode;
  if (IsDigit(c)) return static_cast<int>(c);  // digits are stored as themselves
  // Anything else is stored as itself, which works only when it decodes back to itself.
  const int code = Windows1252CodeOf(c);
  return Windows1252Char(code) == c && DecodedChar(code) == c ? code : -1;
}

}  // namespace

std::string GetDecData(const std::string& StrText) {
  std::u32string result;
  for (char32_t c : Utf8ToUtf32(StrText, Malformed::Refuse))
    result.push_back(DecodedChar(CodeOf(c)));
  return Utf32ToUtf8(result, Malformed::Refuse);
}

std::string GetDc(std::int32_t LngAsc) {
  if (LngAsc < 0 || LngAsc > 255)
    throw Error("stored-text code " + std::to_string(LngAsc) + " is outside 0 to 255");
  return Utf32ToUtf8(std::u32string(1, DecodedChar(LngAsc)), Malformed::Refuse);
}

std::string GetEncData(const std::string& plain) {
  std::u32string stored;
  std::size_t position = 0;
  for (char32_t c : Utf8ToUtf32(plain, Malformed::Refuse)) {
    ++position;
    const int code = EncodedCode(c);
    if (code < 0)
      throw Error("the character at position " + std::to_string(position) +
                  " cannot be stored in the settings store's password code; use letters, "
                  "digits, spaces and the marks - + [ ] \\ : , . /");
    stored.push_back(IsDigit(c) ? c : Windows1252Char(code));
  }
  return Utf32ToUtf8(stored, Malformed::Refuse);
}

}  // namespace dravo::config
