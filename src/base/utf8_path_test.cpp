#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/text_codec.h"

namespace dravo {
namespace {

// A file in a folder named outside every ANSI code page (Devanagari, a character beyond the
// BMP) is made, read and removed through a path made from UTF-8: on Windows this holds only
// when the path stays UTF-16 all the way to the system.
TEST(Utf8PathTest, AFileInANonAnsiFolderCanBeWrittenReadAndRemoved) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / PathFromUtf8("डाटा 📁 सेटिङ");
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Settings.kbx") << "x";
  std::string text;
  std::ifstream(dir / "Settings.kbx") >> text;
  EXPECT_EQ(text, "x");
  EXPECT_EQ(std::filesystem::remove_all(dir), 2u);
}

}  // namespace
}  // namespace dravo
