// libFuzzer target: bytes as a posting ledger, which people may open and save in a spreadsheet
// and which a crash may leave with a half line. Reading must skip what is not a posting, never
// crash, and every posting it keeps must be written back to a line that reads the same.
#include <cstdint>
#include <string>

#include "ird/posting_ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const dravo::ird::LedgerContent content =
      dravo::ird::ParseLedger(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string text = dravo::ird::LedgerHeader();
  for (const dravo::ird::Posting& posting : content.postings)
    text += dravo::ird::LedgerLine(posting);
  const dravo::ird::LedgerContent again = dravo::ird::ParseLedger(text);
  if (again.damaged != 0 || again.postings != content.postings) __builtin_trap();
  return 0;
}
