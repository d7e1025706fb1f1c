#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/file_lock.h"

namespace dravo::platform {
namespace {

namespace fs = std::filesystem;

// A new lock file takes the database folder's rights, whatever the process's umask, so that an
// agent of another user of the folder's group can open it read-write; an existing one keeps its
// own.
TEST(FileLock, ANewLockFileTakesTheFoldersRights) {
  const fs::path dir =
      fs::temp_directory_path() / ("dravo-lock-rights-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const mode_t old_mask = umask(077);
  struct Case {
    mode_t folder, expected;
  };
  for (const Case c : {Case{0775, 0664}, Case{0770, 0660}, Case{0700, 0600}}) {
    ASSERT_EQ(chmod(dir.c_str(), c.folder), 0);
    const fs::path file = dir / ("books.db.dravo-" + std::to_string(c.folder) + ".lock");
    ASSERT_NE(TryLockFile(file, "dravo on host-a pid 41"), nullptr);
    struct stat made {};
    ASSERT_EQ(stat(file.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, c.expected) << std::oct << c.folder;
  }
  ASSERT_EQ(chmod(dir.c_str(), 0775), 0);
  const fs::path kept = dir / "books.db.dravo-kept.lock";
  { std::ofstream(kept) << ""; }
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  ASSERT_NE(TryLockFile(kept, "dravo on host-a pid 41"), nullptr);
  struct stat existing {};
  ASSERT_EQ(stat(kept.c_str(), &existing), 0);
  EXPECT_EQ(existing.st_mode & 0777, 0640u);
  umask(old_mask);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dravo::platform
