#pragma once
// The link between a service program and the system's service manager. On Windows the
// service control manager starts dravo.exe as a service (StartServiceCtrlDispatcher) and sends
// it stop, shutdown and pre-shutdown requests; on POSIX systemd runs the program as it is
// (deploy/), so there is no link and RunAsService answers at once that the program was not
// started as a service.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dravo::platform {

enum class ServiceState { StartPending, Running, StopPending, Stopped };

// A request of the service manager. Shutdown and Preshutdown come when the system shuts down.
enum class ServiceRequest { Stop, Shutdown, Preshutdown, Interrogate };

struct ServiceStatus {
  ServiceState state = ServiceState::StartPending;
  // Running: the service takes stop, shutdown and pre-shutdown requests. Never while pending.
  bool accepts_stop = false;
  int exit_code = 0;          // Stopped: 0, or the program's exit code (a failure)
  unsigned checkpoint = 0;    // pending: raised while the service makes progress
  unsigned wait_hint_ms = 0;  // pending: how long until the next report at most
  bool operator==(const ServiceStatus&) const = default;
};

using ServiceRequestHandler = std::function<void(ServiceRequest)>;

// What a running service talks to. Both calls may come from any thread.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual void SetStatus(const ServiceStatus& status) = 0;
  // Where requests go from now on; they arrive on the manager's own thread. A stop that
  // came before a handler was set is handed to it at once.
  virtual void OnRequest(ServiceRequestHandler handler) = 0;
};

// When the service manager started this program, runs `body` as the service `name` and
// returns its exit code once the service has stopped; else (started from a console, the
// desktop or at log-on; always on POSIX) returns nullopt at once.
std::optional<int> RunAsService(const std::string& name,
                                const std::function<int(ServiceManager&)>& body);

// Whether the service manager started this program (Windows: its parent is services.exe);
// always false on POSIX. RunAsService is worth calling only then, or when the command line says
// so: called in a program started by hand, it may wait (Wine: 10 s) before it answers.
bool StartedByServiceManager();

// A service as it is registered.
struct ServiceDefinition {
  std::string name;  // e.g. "Dravo" or "Dravo$alpha"
  std::string display_name;
  std::string description;
  std::string command_line;       // the program and its arguments, quoted as Windows reads them
  unsigned stop_wait_ms = 90000;  // how long a stop at shutdown may take
};

// Registers the service to start with the system under the low-privilege LocalService
// account, restarting after a failure, and starts it. Throws dravo::Error (with the system's
// reason) when it cannot, e.g. without administrator rights or when the name is taken.
void InstallService(const ServiceDefinition& service);
// Stops the service (waiting up to `stop_wait_ms`) and deletes it. Throws dravo::Error.
void UninstallService(const std::string& name, unsigned stop_wait_ms);

// Creates `folder` (and its parents) for a service's state, journal, status file and log, with
// rights that let the service account and administrators write and nobody else read; and its
// subfolder `public_subfolder`, which every user of the computer may read (the status file).
// Throws dravo::Error.
void PrepareServiceFolder(const std::filesystem::path& folder,
                          const std::filesystem::path& public_subfolder);

}  // namespace dravo::platform
