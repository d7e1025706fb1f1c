#pragma once
// Where the settings store is when no --settings names it: one rule for the agent, its
// operator's commands and dravo-settings.
#include <filesystem>
#include <optional>

namespace dravo::config {

// Settings.kbx in `program_folder` when it is there; else, when there is a machine-wide data
// folder (Windows: %ProgramData%\Dravo), the one there, also when it is not there yet (the
// settings window creates it there; start-up reports its absence and waits for it); else the
// one in `program_folder`.
std::filesystem::path FindSettingsFile(const std::filesystem::path& program_folder,
                                       const std::optional<std::filesystem::path>& machine_folder);

// The same for this program: its own folder and the system's machine-wide data folder.
std::filesystem::path DefaultSettingsFile();

}  // namespace dravo::config
