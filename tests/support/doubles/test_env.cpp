/*
 * Locates build outputs, sources and Jet fixtures, reads environment variables, and makes uniquely
 * named temporary folders. The first MakeTempDir call registers an exit handler. When every test
 * passed, that handler removes each folder made; otherwise it lists them on standard error. One
 * mutex guards the list of made folders.
 */
#include "support/doubles/test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

namespace dravo::testing {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both give the empty string.
  return v ? v : "";
}

std::filesystem::path BuiltBinary(const std::string& name) {
  auto dir = std::filesystem::path(DRAVO_BINARY_DIR);
  // The build directory is tried first, then the binary's own folder under tools. When neither
  // exists the first path is still returned, so callers meet a missing file rather than an empty
  // path.
  for (auto candidate : {dir / name, dir / "tools" / name / name}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return dir / name;
}

std::filesystem::path SourceDir() { return DRAVO_SOURCE_DIR; }

std::filesystem::path JetFixturesDir() {
  std::string env = Env("DRAVO_FIXTURES_DIR");
  // A non-empty DRAVO_FIXTURES_DIR replaces the default folder beside the source directory.
  if (!env.empty()) return env;
  return SourceDir().parent_path() / "shared" / "fixtures" / "jet";
}

namespace {

std::mutex made_mutex;
std::vector<std::filesystem::path>& MadeDirs() {
  // Allocated and never freed, so the list outlives static destruction and is still valid when
  // RemoveMadeDirs runs at exit.
  static auto* dirs = new std::vector<std::filesystem::path>;
  return *dirs;
}

// Runs when the test program ends: a run whose tests all passed leaves nothing behind; after a
// failure the folders stay, with their logs, and are named so that they can be found.
void RemoveMadeDirs() {
  // A single failed test keeps every folder.
  const bool passed = ::testing::UnitTest::GetInstance()->Passed();
  std::lock_guard lock(made_mutex);
  for (const auto& dir : MadeDirs()) {
    if (!passed) {
      std::cerr << "kept for the failed test: " << dir.string() << "\n";
      continue;
    }
    std::error_code ignored;
    // Errors are ignored, so one folder that cannot be removed does not stop the others.
    std::filesystem::remove_all(dir, ignored);
  }
  MadeDirs().clear();
}

}  // namespace

std::filesystem::path MakeTempDir(const std::string& prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  // The static's initialiser registers the cleanup exactly once, on the first call.
  static const bool registered = (std::atexit(RemoveMadeDirs), true);
  (void)registered;
  const char* letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::lock_guard lock(made_mutex);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "-";
    // Eight random letters or digits. A name already taken makes create_directory return false,
    // and another name is tried.
    for (int i = 0; i < 8; ++i) name += letters[random() % 36];
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec) / name;
    if (!ec && std::filesystem::create_directory(dir, ec) && !ec) {
      MadeDirs().push_back(dir);
      return dir;
    }
  }
  // After 100 failed attempts the empty path is returned instead of an error.
  return {};
}

}  // namespace dravo::testing
