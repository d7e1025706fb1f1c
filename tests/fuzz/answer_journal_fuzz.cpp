// libFuzzer target: bytes as the answer journal's file after a crash or damage on disk.
// Loading must keep the whole lines and skip the rest, never crash; what it keeps must
// survive a second load unchanged.
#include <cstdint>
#include <string>

#include <spdlog/spdlog.h>

#include "base/error.h"
#include "ird/answer_journal.h"
#include "platform/durable_file.h"

namespace {

class BytesFile : public dravo::platform::DurableFile {
 public:
  explicit BytesFile(std::string text) : text_(std::move(text)) {}
  std::string Read() override { return text_; }
  void Append(std::string_view text, bool) override { text_ += text; }
  void Replace(std::string_view text) override { text_ = text; }

 private:
  std::string text_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);  // the warnings about damaged lines are expected here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BytesFile file(std::string(reinterpret_cast<const char*>(data), size));
  try {
    dravo::ird::AnswerJournal journal(file);
    const auto kept = journal.outstanding();
    dravo::ird::AnswerJournal again(file);
    if (again.outstanding() != kept) __builtin_trap();
    if (!kept.empty()) journal.MarkDone(kept.front().id);
  } catch (const dravo::Error&) {
  }
  return 0;
}
