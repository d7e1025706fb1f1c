/*
 * Runs mdbtools and the jet_dump.mjs Node script on a Jet file through RunCommand from
 * child_process. Checked returns a tool's standard output only on exit code 0 and otherwise throws
 * std::runtime_error with the tool's standard error. This makes the results independent of the
 * program's own Jet reader.
 */
#include "support/services/jet_cross_check.h"

#include <stdexcept>

#include "support/services/child_process.h"
#include "support/doubles/test_env.h"

namespace dravo::testing {
namespace {

std::string Checked(const std::vector<std::string>& argv) {
  CommandResult r = RunCommand(argv);
  if (r.exit_code != 0) {
    throw std::runtime_error(argv[0] + " failed with exit code " + std::to_string(r.exit_code) +
                             ": " + r.errors);
  }
  return r.output;
}

}  // namespace

std::string MdbExport(const std::filesystem::path& file, const std::string& table,
                      const std::vector<std::string>& options) {
  // Options precede the file and table, so {"-H"} yields "mdb-export -H FILE TABLE".
  std::vector<std::string> argv = {"mdb-export"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file.string());
  argv.push_back(table);
  return Checked(argv);
}

std::string MdbTables(const std::filesystem::path& file) {
  return Checked({"mdb-tables", "-1", file.string()});
}

nlohmann::json MdbReaderDump(const std::filesystem::path& file, const std::string& table) {
  // The script is found under tests/support/services in the source tree, and its whole output is
  // parsed as one JSON value.
  auto script = SourceDir() / "tests" / "support" / "services" / "jet_dump.mjs";
  return nlohmann::json::parse(Checked({"node", script.string(), file.string(), table}));
}

}  // namespace dravo::testing
