// POSIX: systemd runs the program as it is (deploy/dravo.service, deploy/dravo@.service).
#include "platform/service_manager.h"

#include "base/error.h"

namespace dravo::platform {
namespace {

// Each registration call below ends here; being [[noreturn]], it lets them compile without a
// return path.
[[noreturn]] void OnlyOnWindows() {
  throw Error(
      "Windows services exist only on Windows; here, run dravo under systemd with the "
      "units of deploy/ (dravo@NAME.service for one more company)");
}

}  // namespace

// No POSIX process counts as a service here, so the answer is always nullopt and `body` is never
// called; the caller then runs the program itself.
std::optional<int> RunAsService(const std::string&, const std::function<int(ServiceManager&)>&) {
  return std::nullopt;
}

bool StartedByServiceManager() { return false; }

void InstallService(const ServiceDefinition&) { OnlyOnWindows(); }
void UninstallService(const std::string&, unsigned) { OnlyOnWindows(); }
void PrepareServiceFolder(const std::filesystem::path&, const std::filesystem::path&) {
  OnlyOnWindows();
}

}  // namespace dravo::platform
