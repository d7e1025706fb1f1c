#include "platform/durable_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/error.h"

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <sys/resource.h>

#include <csignal>
#endif

namespace dravo::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

fs::path TempFolder() {
  fs::path dir =
      fs::temp_directory_path() / ("dravo-durable-" + std::to_string(std::random_device{}()));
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
    EXPECT_THAT([&] { OpenDurableFile(file); },
                ::testing::ThrowsMessage<Error>(HasSubstr("another running dravo")));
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

#ifdef _WIN32
// Another program (a virus scanner, a backup) holds the journal open for a moment without
// letting it be renamed over: the replacement waits for it instead of failing.
TEST(DurableFile, AReplacementWaitsForAProgramThatHoldsTheFile) {
  const fs::path dir = TempFolder();
  const fs::path file = dir / "answers.journal";
  auto journal = OpenDurableFile(file);
  journal->Append("one\n", true);
  HANDLE other = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  std::thread release([other] {
    Sleep(300);
    CloseHandle(other);
  });
  EXPECT_NO_THROW(journal->Replace("two\n"));
  release.join();
  journal->Append("three\n", true);
  EXPECT_EQ(journal->Read(), "two\nthree\n");
  journal.reset();
  fs::remove_all(dir);
}
#else
// An append that fails part-way (here: the file may grow only by a few bytes) leaves no half
// line behind: the file is cut back to where it was.
TEST(DurableFile, AFailedAppendIsCutBack) {
  const fs::path dir = TempFolder();
  const fs::path file = dir / "answers.journal";
  auto journal = OpenDurableFile(file);
  journal->Append("whole line\n", true);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 16;  // 11 bytes are there: 5 more fit
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(journal->Append("a line that does not fit\n", true), Error);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(journal->Read(), "whole line\n");
  journal->Append("next\n", true);
  EXPECT_EQ(journal->Read(), "whole line\nnext\n");
  journal.reset();
  fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace dravo::platform
