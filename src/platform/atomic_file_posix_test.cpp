// The rights and the temporary file of ReplaceFileContent on POSIX: real files, real modes and
// owners (the owner part needs root, as only root gives a file to another user).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "platform/atomic_file.h"
#include "support/doubles/test_env.h"

namespace dravo::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct stat Stat(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(lstat(file.c_str(), &info), 0) << file;
  return info;
}

std::string Content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file that holds a secret keeps the rights its operator gave it; a new one is its owner's
// alone, whatever the umask; a monitoring file is readable by all.
TEST(ReplaceFileContentRights, KeptOrOwnerOnlyOrReadableByAll) {
  const fs::path dir = testing::MakeTempDir("dravo-rights");
  const mode_t umask_before = umask(0);  // nothing taken away: 0600 must come from the code
  ReplaceFileContent(dir / "new.kbx", "secret", FileRights::kKeepOrOwnerOnly);
  EXPECT_EQ(Stat(dir / "new.kbx").st_mode & 07777, 0600u);
  ReplaceFileContent(dir / "status.json", "{}");
  EXPECT_EQ(Stat(dir / "status.json").st_mode & 07777, 0644u);
  umask(umask_before);

  const fs::path kept = dir / "Settings.kbx";
  std::ofstream(kept) << "old";
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  const uid_t owner = root ? 4321 : getuid();  // another user and group, which only root can give
  const gid_t group = root ? 8765 : getgid();
  ASSERT_EQ(chown(kept.c_str(), owner, group), 0);
  for (const char* text : {"new", "newer"}) {
    ReplaceFileContent(kept, text, FileRights::kKeepOrOwnerOnly);
    EXPECT_EQ(Content(kept), text);
    const struct stat info = Stat(kept);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(info.st_gid, group);
  }
  if (!root) GTEST_SKIP() << "the rights were kept; giving a file to another owner needs root";
}

// The temporary file is made anew under a name nobody can guess: a link planted where a
// process-id name would have been does not make the program write through it.
TEST(ReplaceFileContentRights, APlantedLinkIsNeverWrittenThrough) {
  const fs::path dir = testing::MakeTempDir("dravo-link");
  const fs::path victim = dir / "victim.txt", file = dir / "status.json";
  std::ofstream(victim) << "precious";
  fs::path predictable = file;
  predictable += "." + std::to_string(getpid()) + ".tmp";
  fs::create_symlink(victim, predictable);
  for (int i = 0; i < 50; ++i) ReplaceFileContent(file, "{\"n\":" + std::to_string(i) + "}");
  EXPECT_EQ(Content(victim), "precious");
  EXPECT_EQ(Content(file), "{\"n\":49}");
  EXPECT_TRUE(fs::is_symlink(predictable));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

// When the new file cannot be given the old one's owner, the old file stays as it was and the
// message says what to do. (Run as an ordinary user: the test drops to one for the call.)
TEST(ReplaceFileContentRights, AnOwnerThatCannotBeKeptLeavesTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  const fs::path dir = testing::MakeTempDir("dravo-owner");
  const fs::path file = dir / "Settings.kbx";
  std::ofstream(file) << "old";
  ASSERT_EQ(chown(file.c_str(), 4321, 8765), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  // In a child that becomes another ordinary user, so this process keeps root.
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(1234) != 0 || setuid(1234) != 0) _exit(3);
    try {
      ReplaceFileContent(file, "new", FileRights::kKeepOrOwnerOnly);
      _exit(1);
    } catch (const Error& e) {
      _exit(std::string(e.what()).find("run this as that owner or as root") != std::string::npos
                ? 0
                : 2);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Content(file), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace dravo::platform
