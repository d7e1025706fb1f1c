#include "config/settings_location.h"

#include <system_error>

#include "platform/program_folder.h"

namespace dravo::config {

std::filesystem::path FindSettingsFile(const std::filesystem::path& program_folder,
                                       const std::optional<std::filesystem::path>& machine_folder) {
  const std::filesystem::path beside = program_folder / "Settings.kbx";
  std::error_code error;
  if (std::filesystem::exists(beside, error) || !machine_folder) return beside;
  // With neither, the machine-wide one: where the settings window creates it, so an agent that
  // waits for its settings waits for that file.
  return *machine_folder / "Settings.kbx";
}

std::filesystem::path DefaultSettingsFile() {
  return FindSettingsFile(platform::ProgramFolder(), platform::MachineDataFolder());
}

}  // namespace dravo::config
