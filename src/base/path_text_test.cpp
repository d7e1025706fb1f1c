#include "base/path_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace dravo {
namespace {

// Folder names in Devanagari, with characters outside the BMP and outside every ANSI code page,
// survive the way through a path and back, and name a real file.
TEST(PathTextTest, NonAnsiPathsSurviveAndOpen) {
  const std::string folder = "डाटा 📁 सेटिङ";
  const std::filesystem::path path = Utf8ToPath(folder) / "Settings.kbx";
  EXPECT_EQ(PathToUtf8(path.parent_path()), folder);
  EXPECT_EQ(PathToUtf8(path.filename()), "Settings.kbx");

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / Utf8ToPath(folder);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Settings.kbx") << "x";
  std::string text;
  std::ifstream(dir / "Settings.kbx") >> text;
  EXPECT_EQ(text, "x");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dravo
