// libFuzzer target: bytes as a Jet file for the reader. The reader must answer every input
// with a result or a dravo::Error; a crash, a hang, a leak or a read outside a buffer is a
// bug (the fuzzer is built with AddressSanitizer and UndefinedBehaviorSanitizer).
//
// To get past the password check the target reads the password stored in the input's
// header and opens the file with it; it also tries a wrong password once.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/text_codec.h"
#include "jet/jet_file_reader.h"
#include "jet/jet_format.h"

namespace {

namespace jet = dravo::jet;

std::string StoredPassword(const std::uint8_t* data, std::size_t size) {
  if (size < jet::kPageSize) return "";
  jet::Page page0(data, data + jet::kPageSize);
  jet::ToggleHeaderMask(page0);
  auto stored = jet::DatabasePassword(page0);
  return stored ? dravo::Utf16ToUtf8(*stored, dravo::Malformed::Replace) : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using dravo::jet::JetDatabase;
  std::vector<std::uint8_t> bytes(data, data + size);
  try {
    JetDatabase(bytes, "fuzz.kbx", "not the password \xE2\x9C\x93");
  } catch (const dravo::Error&) {
  }
  try {
    JetDatabase database(std::move(bytes), "fuzz.kbx", StoredPassword(data, size));
    for (const auto& object : database.UserObjects()) {
      if (object.kind != "table") continue;
      try {
        database.ReadTable(object.name);
      } catch (const dravo::Error&) {
      }
    }
    database.ReadTable("MSysObjects");
    database.ReadTable("Settings");
  } catch (const dravo::Error&) {
  }
  return 0;
}
