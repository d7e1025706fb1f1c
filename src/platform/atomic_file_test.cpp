#include "platform/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "support/doubles/test_env.h"

namespace dravo::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string Content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReplaceFileContent, CreatesAndReplacesLeavingNoTemporaryFile) {
  const fs::path dir = testing::MakeTempDir("dravo-atomic");
  const fs::path file = dir / "status.json";
  ReplaceFileContent(file, "{\"n\":1}\n");
  EXPECT_EQ(Content(file), "{\"n\":1}\n");
  ReplaceFileContent(file, "{}");
  EXPECT_EQ(Content(file), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(ReplaceFileContent, AFolderThatCannotTakeItIsAnErrorNamingTheFile) {
  const fs::path file = testing::MakeTempDir("dravo-atomic") / "missing" / "status.json";
  EXPECT_THAT([&] { ReplaceFileContent(file, "{}"); },
              ::testing::ThrowsMessage<Error>(HasSubstr(file.string())));
}

// A reader that opens the file while it is being replaced again and again finds one whole
// version every time, never an empty or half-written file. (On Windows the reader may be refused
// for the instant of the rename, as Windows refuses to open a file that is being renamed over;
// it then reads again.)
TEST(ReplaceFileContent, ReadersSeeTheOldContentOrTheNewNeverAMix) {
  const fs::path file = testing::MakeTempDir("dravo-atomic") / "status.json";
  const std::string big(200000, 'b'), small = "small";
  ReplaceFileContent(file, small);
  std::atomic<bool> done{false};
  int reads = 0, torn = 0;
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(file, std::ios::binary);
      if (!in) continue;
      std::ostringstream seen;
      seen << in.rdbuf();
      ++reads;
      if (seen.str() != big && seen.str() != small) ++torn;
    }
  });
  for (int i = 0; i < 500; ++i) ReplaceFileContent(file, i % 2 ? small : big);
  done = true;
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace dravo::platform
