/*
 * Finds the executable's folder by reading the /proc/self/exe link, throwing Error with the reason
 * when that fails. There is no machine data folder here, so MachineDataFolder gives nullopt.
 */
#include "platform/program_folder.h"

#include <system_error>

#include "base/error.h"

namespace dravo::platform {

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw Error("cannot find the program's folder (/proc/self/exe): " + ec.message());
  return exe.parent_path();
}

std::optional<std::filesystem::path> MachineDataFolder() { return std::nullopt; }

}  // namespace dravo::platform
