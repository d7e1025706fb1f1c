#pragma once
#include <cstddef>
#include <filesystem>

namespace dravo::app {

// How large the log file may grow: when it would pass `max_bytes`, it is renamed to
// "<name>.1<ext>" (the older ones to .2, .3, ...) and a new one begun; at most `files` files
// are kept in all, the oldest removed. So the log takes at most about files x max_bytes.
struct LogLimits {
  std::size_t max_bytes = 10 * 1024 * 1024;
  std::size_t files = 5;  // 1: the file alone, emptied when full
};

// Sends spdlog's default logger to standard error and, when `log_file` is not empty, also
// appends to that file within `limits`; a file already at its limit is rotated at once. Throws
// dravo::Error when the file cannot be opened.
void SetUpLogging(const std::filesystem::path& log_file, LogLimits limits = {});

}  // namespace dravo::app
