#include "config/settings_location.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/doubles/test_env.h"

namespace dravo::config {
namespace {

namespace fs = std::filesystem;

// Beside the program first; then the machine-wide folder, also when neither is there yet (where
// the settings window creates it, so the agent waits for that file and its log names it).
TEST(FindSettingsFile, BesideTheProgramFirstThenTheMachineFolder) {
  const fs::path root = testing::MakeTempDir("settings-location");
  const fs::path program = root / "program", machine = root / "machine";
  fs::create_directories(program);
  fs::create_directories(machine);
  EXPECT_EQ(FindSettingsFile(program, machine), machine / "Settings.kbx");
  EXPECT_EQ(FindSettingsFile(program, std::nullopt), program / "Settings.kbx");
  std::ofstream(machine / "Settings.kbx") << "x";
  EXPECT_EQ(FindSettingsFile(program, machine), machine / "Settings.kbx");
  EXPECT_EQ(FindSettingsFile(program, std::nullopt), program / "Settings.kbx");
  std::ofstream(program / "Settings.kbx") << "x";
  EXPECT_EQ(FindSettingsFile(program, machine), program / "Settings.kbx");
  fs::remove_all(root);
}

}  // namespace
}  // namespace dravo::config
