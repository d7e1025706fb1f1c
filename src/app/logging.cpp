#include "app/logging.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/text_codec.h"

namespace dravo::app {

void SetUpLogging(const std::filesystem::path& log_file, LogLimits limits) {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_color_sink_mt>()};
  if (!log_file.empty()) {
    // A file left at or over its limit by an earlier run (or another program) is rotated
    // before the first line; spdlog would do so only once a line no longer fits.
    std::error_code ec;
    const auto size = std::filesystem::file_size(log_file, ec);
    const bool full = !ec && size >= limits.max_bytes;
    try {
      // spdlog takes the path in the system's own form (UTF-16 on Windows), and counts the
      // rotated files besides the current one.
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          log_file.native(), limits.max_bytes, limits.files - 1, full));
    } catch (const spdlog::spdlog_ex& e) {
      throw Error("cannot open the log file " + Utf8FromPath(log_file) + ": " + e.what());
    }
  }
  auto logger = std::make_shared<spdlog::logger>("dravo", sinks.begin(), sinks.end());
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  spdlog::cfg::load_env_levels();  // e.g. SPDLOG_LEVEL=debug
}

}  // namespace dravo::app
