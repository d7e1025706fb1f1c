#pragma once
// The command line of the dravo program.
#include <filesystem>
#include <optional>
#include <string>

namespace dravo::app {

struct Options {
  std::filesystem::path settings;  // Settings.kbx; default: beside the executable
  std::string ird_url;             // base address of the IRD interface, no trailing "/"
  std::string ca_file;             // empty: the system's trust store
  long connect_timeout_ms = 10000;
  long timeout_ms = 60000;
  bool connection_reuse = true;  // keep the connection to the IRD interface across postings
  bool headless = false;
  bool once = false;
  bool assume_online = false;
  std::filesystem::path log_file;  // empty: standard error only
  std::filesystem::path state_dir;  // the answer journal's folder; default: Settings.kbx's
};

// The answer journal's file: in `state_dir` when given, else beside the settings store.
std::filesystem::path JournalFile(const Options& options);

// Parses the command line. Returns the options, or the exit code when the program should
// end at once (--help, --version, or a usage error, whose message has been printed).
struct ParsedOptions {
  std::optional<Options> options;
  int exit_code = 0;
};
ParsedOptions ParseOptions(int argc, const char* const* argv);

}  // namespace dravo::app
