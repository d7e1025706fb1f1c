#include "app/service_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dravo::app {
namespace {

using ::testing::HasSubstr;

// Each argument reads back as one, whatever it holds: spaces, quotes, backslashes before a
// quote or at the end (a folder), nothing at all.
TEST(QuoteWindowsArgument, EveryValueStaysOneArgument) {
  const std::pair<std::string, std::string> cases[] = {
      {"--timeout", "--timeout"},
      {"C:\\Program Files\\Dravo\\dravo.exe", "\"C:\\Program Files\\Dravo\\dravo.exe\""},
      {"C:\\Dravo\\", "C:\\Dravo\\"},
      {"C:\\My Dravo\\", "\"C:\\My Dravo\\\\\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b c", "\"a\\\\\\\"b c\""},
      {"https://x/\" --ird-url https://evil", "\"https://x/\\\" --ird-url https://evil\""},
      {"", "\"\""},
  };
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(QuoteWindowsArgument(argument), quoted);
}

Options Install(const std::string& instance, std::vector<std::string> service_options,
                const std::string& settings = "") {
  Options options;
  options.command = Command::InstallService;
  options.service_instance = instance;
  options.settings_given = !settings.empty();
  options.settings = settings.empty() ? "C:\\Program Files\\Dravo\\Settings.kbx" : settings;
  options.service_options = std::move(service_options);
  return options;
}

// Dravo itself finds its settings as the program does; Dravo$B has its own folder and settings,
// and the options given with the install.
TEST(AgentService, EachInstanceHasItsNameFolderSettingsAndOptions) {
  const std::filesystem::path program = "C:\\Program Files\\Dravo\\dravo.exe";
  const std::filesystem::path machine = "C:\\ProgramData\\Dravo";

  const platform::ServiceDefinition main = AgentService(Install("", {}), program, machine);
  EXPECT_EQ(main.name, "Dravo");
  EXPECT_THAT(main.command_line,
              HasSubstr("\"C:\\Program Files\\Dravo\\dravo.exe\" --service --headless "
                        "--state-dir"));
  EXPECT_THAT(main.command_line, ::testing::Not(HasSubstr("--settings")));

  const platform::ServiceDefinition b = AgentService(
      Install("B", {"--ird-url", "https://localhost:8443", "--assume-online", "--timeout", "5000"}),
      program, machine);
  EXPECT_EQ(b.name, "Dravo$B");
  const std::string folder = (machine / "B").string();
  EXPECT_THAT(b.command_line,
              HasSubstr("--settings " + (machine / "B" / "Settings.kbx").string() + " "));
  EXPECT_THAT(b.command_line, HasSubstr("--state-dir " + folder + " "));
  EXPECT_THAT(b.command_line, HasSubstr("--log-file " + (machine / "B" / "dravo.log").string()));
  EXPECT_THAT(b.command_line,
              HasSubstr("--ird-url https://localhost:8443 --assume-online --timeout 5000"));
}

}  // namespace
}  // namespace dravo::app
