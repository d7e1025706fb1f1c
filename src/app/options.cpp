#include "app/options.h"

#include <CLI/CLI.hpp>

#include "base/text_codec.h"
#include "ird/dazirid_irirodav_api.h"
#include "platform/program_folder.h"

namespace dravo::app {

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  Options options;
  options.ird_url = ird::kIrdProductionUrl;
  CLI::App cli{
      "Dravo reports the sales bills and sales returns staged in the accounting database to the "
      "IRD billing interface and writes the IRD's answers back.\n"
      "Environment: DRAVO_SETTINGS_PASSWORD, the database password of Settings.kbx.",
      "dravo"};
  cli.set_version_flag("--version", std::string("dravo ") + DRAVO_VERSION);
  std::string settings;
  std::string log_file;
  cli.add_option("--settings", settings,
                 "settings store (default: Settings.kbx in the program's folder)");
  cli.add_option("--ird-url", options.ird_url, "base address of the IRD billing interface")
      ->capture_default_str();
  cli.add_option("--ca-file", options.ca_file,
                 "PEM file of the certificate authorities to trust (default: the system's)")
      ->check(CLI::ExistingFile);
  cli.add_option("--connect-timeout", options.connect_timeout_ms,
                 "time-out for connecting to the IRD interface, in milliseconds")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  cli.add_option("--timeout", options.timeout_ms,
                 "time-out for a whole posting, in milliseconds")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  cli.add_flag("--no-connection-reuse{false}", options.connection_reuse,
               "open a new connection to the IRD interface for every posting instead of "
               "keeping one open across postings");
  cli.add_flag("--headless", options.headless, "no window: status and messages go to the console");
  cli.add_flag("--once", options.once,
               "start up, run one cycle and exit: 0 when it did its work, 1 with the reason when not");
  cli.add_flag("--assume-online", options.assume_online,
               "skip the network-connection check (for machines with loopback only)");
  cli.add_option("--log-file", log_file, "also append the log to this file");
  std::string state_dir;
  cli.add_option("--state-dir", state_dir,
                 "folder of the answer journal (default: the folder of the settings store)")
      ->check(CLI::ExistingDirectory);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return {std::nullopt, cli.exit(e)};
  }
  options.settings = settings.empty() ? platform::ProgramFolder() / "Settings.kbx"
                                     : PathFromUtf8(settings);
  options.log_file = PathFromUtf8(log_file);
  options.state_dir = PathFromUtf8(state_dir);
  while (!options.ird_url.empty() && options.ird_url.back() == '/') options.ird_url.pop_back();
  return {options, 0};
}

std::filesystem::path JournalFile(const Options& options) {
  const std::filesystem::path folder =
      options.state_dir.empty() ? options.settings.parent_path() : options.state_dir;
  return folder / "dravo-answers.journal";
}

}  // namespace dravo::app
