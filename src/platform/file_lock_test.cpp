#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace dravo::platform {
namespace {

namespace fs = std::filesystem;

// A second holder (another open of the file, as another process makes) is refused while the
// first lives, sees who holds it, and takes over once it is gone.
TEST(FileLock, OneHolderAtATimeAndOthersSeeWho) {
  const fs::path dir =
      fs::temp_directory_path() / ("dravo-file-lock-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const fs::path file = dir / "books.db.dravo-1a2b.lock";
  EXPECT_FALSE(ProbeFileLock(file).held);
  EXPECT_FALSE(fs::exists(file)) << "looking creates nothing";
  {
    auto first = TryLockFile(file, "dravo on host-a pid 41");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TryLockFile(file, "dravo on host-b pid 42"), nullptr);
    const FileLockState state = ProbeFileLock(file);
    EXPECT_TRUE(state.held);
    EXPECT_EQ(state.holder, "dravo on host-a pid 41");
    EXPECT_EQ(TryLockFile(file, "dravo on host-b pid 42"), nullptr) << "the look let nothing go";
  }
  auto second = TryLockFile(file, "dravo on host-b pid 42");
  ASSERT_NE(second, nullptr);
  second.reset();
  EXPECT_FALSE(ProbeFileLock(file).held);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dravo::platform
