#pragma once
#include <filesystem>
#include <optional>

namespace dravo::platform {

// The folder that holds the running executable.
std::filesystem::path ProgramFolder();

// The folder for what the program keeps for every user of the computer: %ProgramData%\Dravo on
// Windows (settings, and a service's state and logs). None on POSIX, where the packager's
// paths (/etc/dravo, /var/lib/dravo) are given on the command line.
std::optional<std::filesystem::path> MachineDataFolder();

}  // namespace dravo::platform
