#include "platform/durable_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/error.h"

namespace dravo::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

fs::path TempFolder() {
  fs::path dir = fs::temp_directory_path() /
                 ("dravo-durable-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  return dir;
}

TEST(DurableFile, AppendsReplacesAndIsHeldByOneProcessAtATime) {
  const fs::path dir = TempFolder();
  const fs::path file = dir / "answers.journal";
  {
    auto journal = OpenDurableFile(file);
    EXPECT_EQ(journal->Read(), "");
    journal->Append("one\n", true);
    journal->Append("two\n", false);
    EXPECT_EQ(journal->Read(), "one\ntwo\n");
    EXPECT_THAT([&] { OpenDurableFile(file); }, ::testing::ThrowsMessage<Error>(HasSubstr("another running dravo")));
    journal->Replace("three\n");
    EXPECT_EQ(journal->Read(), "three\n");
    journal->Append("four\n", true);
    // Still held after the replacement, and no temporary file is left.
    EXPECT_THROW(OpenDurableFile(file), Error);
    EXPECT_FALSE(fs::exists(dir / "answers.journal.new"));
  }
  {
    // Closed before the folder is removed: Windows removes no file that is open.
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "three\nfour\n");
  }
  EXPECT_EQ(OpenDurableFile(file)->Read(), "three\nfour\n");  // free again
  EXPECT_THAT([&] { OpenDurableFile(dir / "no-such-folder" / "answers.journal"); },
              ::testing::ThrowsMessage<Error>(HasSubstr("no-such-folder")));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dravo::platform
