/*
 * Builds the Windows service definition for an agent instance, and installs or removes that
 * service. ServiceName and ServiceFolder map an instance to its service name and state folder.
 * AgentService assembles the argument list, quotes each item and joins them into the command line.
 * InstallAgentService prepares the folder before installing, prints the command line with
 * notification addresses scrubbed, and warns when no settings store exists yet. Both commands turn
 * any exception into exit code 2.
 */
#include "app/service_install.h"

#include <iostream>
#include <system_error>

#include "base/error.h"
#include "base/text_codec.h"
#include "notify/notify_address.h"
#include "platform/program_folder.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;

// Long enough for the tick in progress to end at a stop (a posting is bounded by --timeout).
constexpr unsigned kStopWaitMs = 90000;

// For example, "" gives "Dravo" and "B" gives "Dravo$B".
std::string ServiceName(const std::string& instance) {
  return instance.empty() ? "Dravo" : "Dravo$" + instance;
}

std::string Absolute(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  // When the path cannot be made absolute, it is passed on as given instead of failing.
  return Utf8FromPath(error ? path : absolute);
}

fs::path MachineFolder() {
  const std::optional<fs::path> folder = platform::MachineDataFolder();
  // Throws when the platform reports no machine data folder, which ends either command with exit
  // code 2.
  if (!folder) throw Error("this system has no Windows services (see deploy/ for systemd units)");
  return *folder;
}

}  // namespace

fs::path ServiceFolder(const std::string& instance, const fs::path& machine_folder) {
  return instance.empty() ? machine_folder : machine_folder / PathFromUtf8(instance);
}

std::string QuoteWindowsArgument(const std::string& argument) {
  // Non-empty text without a space, tab, newline, vertical tab or quote is returned as is. The
  // empty string still gets quotes, so it stays an argument.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
    return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each is doubled.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');  // before the closing quote
  quoted += '"';
  return quoted;
}

platform::ServiceDefinition AgentService(const Options& options, const fs::path& program,
                                         const fs::path& machine_folder) {
  const fs::path folder = ServiceFolder(options.service_instance, machine_folder);
  // --service: the program calls the service dispatcher only when it is the service.
  std::vector<std::string> args{Utf8FromPath(program), "--service", "--headless"};
  // The service Dravo finds its settings as the program does (beside it, then ProgramData).
  if (options.settings_given) {
    args.insert(args.end(), {"--settings", Absolute(options.settings)});
  } else if (!options.service_instance.empty()) {
    // The default instance gets no --settings and searches the way the program does. Any other
    // instance reads Settings.kbx in its own folder.
    args.insert(args.end(), {"--settings", Utf8FromPath(folder / "Settings.kbx")});
  }
  args.insert(args.end(), {"--state-dir", Utf8FromPath(folder), "--status-file",
                           Utf8FromPath(folder / "status" / "status.json"), "--log-file",
                           Utf8FromPath(folder / "dravo.log")});
  // Options are copied in order. Those named below take the next item as their value, so that
  // value is copied verbatim and never examined as an option.
  for (std::size_t i = 0; i < options.service_options.size(); ++i) {
    const std::string& option = options.service_options[i];
    args.push_back(option);
    if (option == "--ca-file") {
      // Made absolute against the install's current directory, as a given settings path is.
      args.push_back(Absolute(PathFromUtf8(options.service_options[++i])));
    } else if (option == "--ird-url" || option == "--connect-timeout" || option == "--timeout" ||
               option == "--log-max-size" || option == "--log-files") {
      args.push_back(options.service_options[++i]);
    }
  }
  std::string command_line;
  for (const std::string& arg : args)
    command_line += (command_line.empty() ? "" : " ") + QuoteWindowsArgument(arg);

  platform::ServiceDefinition service;
  service.name = ServiceName(options.service_instance);
  service.display_name =
      options.service_instance.empty() ? "Dravo" : "Dravo (" + options.service_instance + ")";
  service.description =
      "Reports the sales bills and sales returns staged in the accounting database" +
      (options.service_instance.empty() ? std::string() : " of " + options.service_instance) +
      " to the IRD billing interface. Log: " + Utf8FromPath(folder / "dravo.log");
  service.command_line = command_line;
  service.stop_wait_ms = kStopWaitMs;
  return service;
}

int InstallAgentService(const Options& options) {
  try {
    const fs::path machine_folder = MachineFolder();
    const fs::path folder = ServiceFolder(options.service_instance, machine_folder);
    const platform::ServiceDefinition service =
        AgentService(options, platform::ProgramFolder() / "dravo.exe", machine_folder);
    // The folder and its status subfolder are prepared before the service is installed and
    // started.
    platform::PrepareServiceFolder(folder, "status");
    platform::InstallService(service);
    // The notification addresses are secrets: shown by scheme and host only.
    std::string shown = service.command_line;
    // Each notification URL is passed to Scrubbed in turn, reducing it wherever it appears in the
    // printed line.
    for (const std::string& url : options.notify.urls) shown = notify::Scrubbed(shown, url);
    std::cout << "service " << service.name << " installed and started\n"
              << "  runs: " << shown << "\n";
    const std::string settings =
        options.settings_given ? Utf8FromPath(options.settings)
        : options.service_instance.empty()
            ? "beside dravo.exe or in " + Utf8FromPath(folder / "Settings.kbx")
            : Utf8FromPath(folder / "Settings.kbx");
    std::error_code error;
    // Checks the path the service will read: the given store, options.settings for the default
    // instance, or else Settings.kbx in the instance folder. A failing check counts as missing.
    if (!fs::exists(options.settings_given || options.service_instance.empty()
                        ? options.settings
                        : folder / "Settings.kbx",
                    error))
      std::cout << "  no settings store " << (options.settings_given ? "at " : "") << settings
                << " yet: the service idles until it is there (dravo-settings, or "
                   "dravo-settings create ...) and starts work within seconds of it\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "dravo: " << e.what() << "\n";
    return 2;
  }
}

int UninstallAgentService(const Options& options) {
  try {
    const std::string name = ServiceName(options.service_instance);
    // Uses the same stop wait the service was given at install.
    platform::UninstallService(name, kStopWaitMs);
    std::cout << "service " << name << " stopped and deleted; its settings, journal and logs in "
              << Utf8FromPath(ServiceFolder(options.service_instance, MachineFolder()))
              << " stay\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "dravo: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace dravo::app
