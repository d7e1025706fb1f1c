#pragma once
// dravo --install-service NAME / --uninstall-service NAME: the agent as a Windows service, one
// per company, each with its own settings and state folder (what dravo@.service is on Linux).
#include <filesystem>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/service_manager.h"

namespace dravo::app {

// The service of an instance: "" is Dravo itself, in `machine_folder`; "B" is Dravo$B, in
// `machine_folder`\B (where its Settings.kbx is, unless --settings names one). Its command line
// runs `program` without a window, with its journal, status file (in the subfolder "status",
// which every user may read) and log in that folder and the options given with the install.
platform::ServiceDefinition AgentService(const Options& options,
                                         const std::filesystem::path& program,
                                         const std::filesystem::path& machine_folder);

// The state folder of an instance's service.
std::filesystem::path ServiceFolder(const std::string& instance,
                                    const std::filesystem::path& machine_folder);

// One argument as Windows programs read it back (CommandLineToArgvW and the C runtime): as is
// when it needs no quotes, else in double quotes with quotes and the backslashes before them
// escaped, so that no value can split into more arguments.
std::string QuoteWindowsArgument(const std::string& argument);

// Run the commands; print what was done or why not; return the exit code.
int InstallAgentService(const Options& options);
int UninstallAgentService(const Options& options);

}  // namespace dravo::app
