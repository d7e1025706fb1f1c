// libFuzzer target: bytes as the IRD interface's answer to a posting. Reading the code must
// give a number (an infinity beyond a double) or, for a bill's beyond 32 bits, a dravo::Error,
// and the code's SQL text must always be plain decimal digits.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "ird/response_code.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  try {
    dravo::ird::AnswerNumber(answer);
    dravo::ird::ReadBillCode(answer);
  } catch (const dravo::Error&) {
  }
  try {
    const std::string text = dravo::ird::CodeSqlText(dravo::ird::ReadReturnCode(answer));
    for (char c : text) {
      if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) __builtin_trap();
    }
  } catch (const dravo::Error&) {
  }
  return 0;
}
