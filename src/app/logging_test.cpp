// The log file against real files: rotated by size while running and at start when it is
// already full, never more files than asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/logging.h"
#include "support/doubles/test_env.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;

std::size_t FileCount(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class LogFile : public ::testing::Test {
 protected:
  void TearDown() override { SetUpLogging({}); }  // lets go of the file
  const fs::path dir_ = testing::MakeTempDir("dravo-log");
  const fs::path log_ = dir_ / "dravo.log";
};

TEST_F(LogFile, RotatesBySizeKeepingAtMostTheFilesAskedFor) {
  struct Case {
    std::size_t files;
  } cases[] = {{1}, {3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    const fs::path dir = dir_ / std::to_string(c.files);
    fs::create_directories(dir);
    SetUpLogging(dir / "dravo.log", {1000, c.files});
    for (int i = 0; i < 200; ++i) spdlog::info("line {} of a log that keeps growing", i);
    spdlog::default_logger()->flush();
    EXPECT_EQ(FileCount(dir), c.files);
    for (const auto& entry : fs::directory_iterator(dir)) EXPECT_LE(fs::file_size(entry), 1000u);
    if (c.files == 3) {
      EXPECT_TRUE(fs::exists(dir / "dravo.1.log"));
      EXPECT_TRUE(fs::exists(dir / "dravo.2.log"));
    }
  }
}

// A file left full by an earlier run is set aside before the first line; one under the limit
// is appended to.
TEST_F(LogFile, AFileAlreadyFullIsRotatedAtStart) {
  std::ofstream(log_, std::ios::binary) << std::string(1500, 'x') << "\n";
  SetUpLogging(log_, {1000, 2});
  spdlog::info("started");
  spdlog::default_logger()->flush();
  EXPECT_EQ(fs::file_size(dir_ / "dravo.1.log"), 1501u);
  EXPECT_LT(fs::file_size(log_), 100u);

  SetUpLogging(log_, {1000, 2});
  spdlog::info("started again");
  spdlog::default_logger()->flush();
  EXPECT_EQ(FileCount(dir_), 2u);
  EXPECT_EQ(fs::file_size(dir_ / "dravo.1.log"), 1501u);
  EXPECT_LT(fs::file_size(log_), 200u);
}

}  // namespace
}  // namespace dravo::app
