// Windows: the service control manager. RunAsService hands the main thread to
// StartServiceCtrlDispatcherW, which runs ServiceMain on a thread of its own and the control
// handler on the main thread; the registration calls are the ones `sc create`, `sc failure`
// and `sc delete` make.
#include "platform/service_manager.h"

#include <windows.h>
// sddl.h, aclapi.h and tlhelp32.h need windows.h first.
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cwchar>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/error.h"
#include "platform/system_message_win32.h"

namespace dravo::platform {
namespace {

DWORD StateCode(ServiceState state) {
  switch (state) {
    case ServiceState::StartPending:
      return SERVICE_START_PENDING;
    case ServiceState::Running:
      return SERVICE_RUNNING;
    case ServiceState::StopPending:
      return SERVICE_STOP_PENDING;
    case ServiceState::Stopped:
      break;
  }
  return SERVICE_STOPPED;
}

class Win32ServiceManager : public ServiceManager {
 public:
  void Register(const std::wstring& name) {
    handle_ = RegisterServiceCtrlHandlerExW(name.c_str(), &Win32ServiceManager::Handler, this);
    if (handle_ == nullptr)
      throw Error("cannot register the service's control handler (RegisterServiceCtrlHandlerEx): " +
                  SystemMessage(GetLastError()));
  }

  void SetStatus(const ServiceStatus& status) override {
    SERVICE_STATUS report{};
    report.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    report.dwCurrentState = StateCode(status.state);
    report.dwControlsAccepted =
        status.accepts_stop
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
            : 0;
    if (status.exit_code != 0) {
      // The manager counts a stop with an error as a failure and applies the failure actions.
      report.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
      report.dwServiceSpecificExitCode = static_cast<DWORD>(status.exit_code);
    }
    report.dwCheckPoint = status.checkpoint;
    report.dwWaitHint = status.wait_hint_ms;
    SetServiceStatus(handle_, &report);
  }

  void OnRequest(ServiceRequestHandler handler) override {
    bool stop_waiting = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler_ = std::move(handler);
      std::swap(stop_waiting, stop_waiting_);
    }
    if (stop_waiting) Deliver(ServiceRequest::Stop);
  }

 private:
  static DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* self = static_cast<Win32ServiceManager*>(context);
    switch (control) {
      case SERVICE_CONTROL_STOP:
        return self->Deliver(ServiceRequest::Stop);
      case SERVICE_CONTROL_SHUTDOWN:
        return self->Deliver(ServiceRequest::Shutdown);
      case SERVICE_CONTROL_PRESHUTDOWN:
        return self->Deliver(ServiceRequest::Preshutdown);
      case SERVICE_CONTROL_INTERROGATE:
        return self->Deliver(ServiceRequest::Interrogate);
      default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
  }

  DWORD Deliver(ServiceRequest request) {
    ServiceRequestHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!handler_) {
        if (request != ServiceRequest::Interrogate) stop_waiting_ = true;
        return NO_ERROR;
      }
      handler = handler_;
    }
    handler(request);
    return NO_ERROR;
  }

  SERVICE_STATUS_HANDLE handle_ = nullptr;
  std::mutex mutex_;
  ServiceRequestHandler handler_;
  bool stop_waiting_ = false;
};

// What ServiceMain needs; it takes no context of its own.
struct Dispatch {
  std::wstring name;
  const std::function<int(ServiceManager&)>* body = nullptr;
  int exit_code = 0;
};
Dispatch* g_dispatch = nullptr;

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  Win32ServiceManager manager;
  try {
    manager.Register(g_dispatch->name);
  } catch (const Error&) {
    g_dispatch->exit_code = 2;
    return;
  }
  try {
    g_dispatch->exit_code = (*g_dispatch->body)(manager);
  } catch (...) {
    g_dispatch->exit_code = 2;
    manager.SetStatus({ServiceState::Stopped, false, 2, 0, 0});
  }
}

// The owner of a service manager handle.
struct ScHandle {
  explicit ScHandle(SC_HANDLE h) : handle(h) {}
  ~ScHandle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE handle;
};

[[noreturn]] void Fail(const std::string& what, DWORD code) {
  std::string hint;
  if (code == ERROR_ACCESS_DENIED) hint = " (run it from a command prompt opened as administrator)";
  throw Error(what + ": " + SystemMessage(code) + hint);
}

SC_HANDLE OpenManager(DWORD access) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, access);
  if (manager == nullptr) Fail("cannot open the service control manager", GetLastError());
  return manager;
}

// One setting of the service. A system that does not know the setting (ERROR_INVALID_LEVEL;
// Wine knows only some) gets a warning, not a failed install.
void Change(SC_HANDLE service, DWORD level, void* info, const char* what) {
  if (ChangeServiceConfig2W(service, level, info)) return;
  const DWORD error = GetLastError();
  if (error != ERROR_INVALID_LEVEL) Fail(std::string("cannot set the service's ") + what, error);
  spdlog::warn("this system does not take the service's {}: {}", what, SystemMessage(error));
}

void Configure(SC_HANDLE service, const ServiceDefinition& definition) {
  std::wstring description = Wide(definition.description);
  SERVICE_DESCRIPTIONW text{description.data()};
  Change(service, SERVICE_CONFIG_DESCRIPTION, &text, "description");

  // Like systemd's Restart=on-failure: restart after 10 s, twice, then after a minute; the
  // count starts again after a day without failure.
  SC_ACTION actions[] = {
      {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = static_cast<DWORD>(std::size(actions));
  failure.lpsaActions = actions;
  Change(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "restart after a failure");
  // A stop with an exit code other than 0 counts as a failure too, not only a crash.
  SERVICE_FAILURE_ACTIONS_FLAG on_exit_code{TRUE};
  Change(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_exit_code,
         "restart after a stop with an error");

  // At shutdown the service is asked first and given this long to end its tick.
  SERVICE_PRESHUTDOWN_INFO preshutdown{definition.stop_wait_ms};
  Change(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown, "time to stop at shutdown");
}

bool WaitForState(SC_HANDLE service, DWORD state, unsigned wait_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == state) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// A security descriptor from its text form (SDDL).
void SetFolderRights(const std::filesystem::path& folder, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    Fail("cannot build the rights of " + Narrow(folder.wstring()), GetLastError());
  std::unique_ptr<void, decltype(&LocalFree)> owner(descriptor, &LocalFree);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring path = folder.wstring();
  const DWORD result = SetNamedSecurityInfoW(
      path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  if (result != ERROR_SUCCESS) Fail("cannot set the rights of " + Narrow(path), result);
}

void CreateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw Error("cannot create the folder " + Narrow(folder.wstring()) + ": " + error.message());
}

}  // namespace

std::optional<int> RunAsService(const std::string& name,
                                const std::function<int(ServiceManager&)>& body) {
  Dispatch dispatch{Wide(name), &body, 0};
  g_dispatch = &dispatch;
  SERVICE_TABLE_ENTRYW table[] = {{dispatch.name.data(), &ServiceMain}, {nullptr, nullptr}};
  const BOOL dispatched = StartServiceCtrlDispatcherW(table);
  const DWORD error = GetLastError();
  g_dispatch = nullptr;
  if (dispatched) return dispatch.exit_code;
  if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return std::nullopt;  // not a service
  throw Error("cannot run as a service (StartServiceCtrlDispatcher): " + SystemMessage(error));
}

bool StartedByServiceManager() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  // The parent's number from this process's entry, then the parent's file name from its own.
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL found = Process32FirstW(snapshot, &entry); found && parent == 0;
       found = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  bool by_manager = false;
  entry.dwSize = sizeof entry;
  for (BOOL found = parent != 0 && Process32FirstW(snapshot, &entry); found && !by_manager;
       found = Process32NextW(snapshot, &entry))
    by_manager = entry.th32ProcessID == parent && _wcsicmp(entry.szExeFile, L"services.exe") == 0;
  CloseHandle(snapshot);
  return by_manager;
}

void InstallService(const ServiceDefinition& definition) {
  ScHandle manager(OpenManager(SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT));
  const std::wstring name = Wide(definition.name);
  const std::wstring display = Wide(definition.display_name);
  const std::wstring command = Wide(definition.command_line);
  // LocalService: no rights beyond an ordinary user's, no password; it reaches the database
  // with the login of the settings store.
  const wchar_t* account = L"NT AUTHORITY\\LocalService";
  ScHandle service(CreateServiceW(manager.handle, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                  account, L""));
  if (service.handle == nullptr) {
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_EXISTS) Fail("cannot create the service " + definition.name, error);
    // Installed before (an upgrade, or new options): the same service with its new command.
    service.handle = OpenServiceW(manager.handle, name.c_str(), SERVICE_ALL_ACCESS);
    if (service.handle == nullptr)
      Fail("cannot open the service " + definition.name, GetLastError());
    if (!ChangeServiceConfigW(service.handle, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                              account, L"", display.c_str()))
      Fail("cannot change the service " + definition.name, GetLastError());
  }
  Configure(service.handle, definition);
  // A service that runs goes on with its old command until it starts again.
  SERVICE_STATUS status{};
  if (ControlService(service.handle, SERVICE_CONTROL_STOP, &status) &&
      !WaitForState(service.handle, SERVICE_STOPPED, definition.stop_wait_ms))
    throw Error("the service " + definition.name + " did not stop within " +
                std::to_string(definition.stop_wait_ms / 1000) +
                " s to start with its new "
                "options; try again");
  if (!StartServiceW(service.handle, 0, nullptr))
    Fail("cannot start the service " + definition.name, GetLastError());
}

void UninstallService(const std::string& name, unsigned stop_wait_ms) {
  ScHandle manager(OpenManager(SC_MANAGER_CONNECT));
  ScHandle service(OpenServiceW(manager.handle, Wide(name).c_str(),
                                SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (service.handle == nullptr) Fail("cannot open the service " + name, GetLastError());
  SERVICE_STATUS status{};
  if (ControlService(service.handle, SERVICE_CONTROL_STOP, &status) &&
      !WaitForState(service.handle, SERVICE_STOPPED, stop_wait_ms))
    throw Error("the service " + name + " did not stop within " +
                std::to_string(stop_wait_ms / 1000) + " s; try again");
  if (!DeleteService(service.handle)) Fail("cannot delete the service " + name, GetLastError());
}

void PrepareServiceFolder(const std::filesystem::path& folder,
                          const std::filesystem::path& public_subfolder) {
  // SYSTEM and administrators: everything; LocalService (the services' account): read, write,
  // delete (no change of rights); nobody else anything. Protected: nothing inherited from
  // ProgramData, whose rights let every user read and create.
  constexpr const wchar_t* kPrivate =
      L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;LS)";
  // The same, and every user of the computer may read (the status file, for monitoring).
  constexpr const wchar_t* kPublic =
      L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;LS)(A;OICI;0x1200a9;;;BU)";
  CreateFolder(folder / public_subfolder);
  SetFolderRights(folder, kPrivate);
  SetFolderRights(folder / public_subfolder, kPublic);
}

}  // namespace dravo::platform
