// libFuzzer target: bytes as a trigger's text, as the database's catalogue gives it (the
// accounting program's, or anyone's). Reading which of SP, SR and Master it writes must give a
// list of those names, each once, and never read outside the text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/setup_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto written = dravo::db::TablesWritten(text);
  for (const std::string& table : written) {
    if (table != "SP" && table != "SR" && table != "Master") std::abort();
    if (std::count(written.begin(), written.end(), table) != 1) std::abort();
  }
  return 0;
}
