#pragma once
// Where tests find what scripts/test started for them and what the build made.
#include <filesystem>
#include <string>

namespace dravo::testing {

// An environment variable, or "" when unset.
std::string Env(const char* name);
// A binary built by this build tree, e.g. BuiltBinary("ird-sandbox").
std::filesystem::path BuiltBinary(const std::string& name);
std::filesystem::path SourceDir();
// ../shared/fixtures/jet beside the repository (or DRAVO_FIXTURES_DIR).
std::filesystem::path JetFixturesDir();
// A fresh empty temporary folder. It is removed when the test program ends with every test
// passed, and kept (and named on standard error) when a test failed.
std::filesystem::path MakeTempDir(const std::string& prefix);

}  // namespace dravo::testing
