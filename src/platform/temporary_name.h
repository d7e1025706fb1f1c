#pragma once
// The name of a temporary file beside `file` that nobody can guess beforehand:
// "<file>.<16 random hexadecimal digits>.tmp". For the atomic files of each system.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace dravo::platform {

inline std::filesystem::path TemporaryName(const std::filesystem::path& file) {
  std::random_device random;
  const std::uint64_t bits = (std::uint64_t{random()} << 32) ^ random();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  std::filesystem::path temp = file;
  temp += std::string(".") + hex + ".tmp";
  return temp;
}

}  // namespace dravo::platform
