/*
 * Binds the ServiceManager interface to the Win32 service control manager and runs the service
 * dispatcher. Handles cross the interface as integers through `sc_handle` and `our_handle`. Names
 * and command lines are converted to UTF-16 first, and a failed conversion returns before any
 * system call. A running service must call `register_control_handler` before `set_status`, because
 * the status handle comes from that registration. `run_service_dispatcher` passes the entry point
 * and a completion event to `on_service_start` through namespace globals, and the dispatcher calls
 * it on its own thread.
 */
#include <windows.h>

#include <atomic>
#include <memory>

#include "platform/platform.hpp"
#include "platform/service_manager.hpp"
#include "platform/windows/last_error.hpp"
#include "platform/windows/unicode.hpp"

namespace portwright::platform {

namespace {

SC_HANDLE sc_handle(ServiceManager::Handle handle) { return reinterpret_cast<SC_HANDLE>(handle); }
ServiceManager::Handle our_handle(SC_HANDLE handle) { return reinterpret_cast<ServiceManager::Handle>(handle); }

// `context` is the handler pointer given at registration; the event type and data are ignored, and
// the handler's return becomes the Win32 reply.
DWORD WINAPI on_control(DWORD control, DWORD, LPVOID, LPVOID context) {
  return (*static_cast<const ControlHandler*>(context))(control);
}

class WindowsServiceManager final : public ServiceManager {
 public:
  Result<void> register_control_handler(std::string_view service_name, ControlHandler handler) override {
    const auto name = to_utf16(service_name);
    if (!name) return name.error();
    // The manager may call the handler until the process ends, so it is never released.
    handler_ = std::make_unique<ControlHandler>(std::move(handler));
    status_handle_ = RegisterServiceCtrlHandlerExW(name->c_str(), on_control, handler_.get());
    if (status_handle_ == nullptr) return last_error();
    return {};
  }

  Result<void> set_status(const ServiceStatus& status) override {
    SERVICE_STATUS report{};
    // The type is fixed to own process; checkpoint and service-specific exit code stay zero from
    // value-initialization.
    report.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    report.dwCurrentState = static_cast<DWORD>(status.current_state);
    report.dwControlsAccepted = status.controls_accepted;
    report.dwWin32ExitCode = status.win32_exit_code;
    report.dwWaitHint = status.wait_hint_ms;
    if (!SetServiceStatus(status_handle_, &report)) return last_error();
    return {};
  }

  Result<Handle> connect() override {
    // Null machine and database names select the local manager's active database.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) return last_error();
    return our_handle(manager);
  }

  Result<Handle> create_service(Handle manager, const ServiceRecord& record) override {
    const auto name = to_utf16(record.name);
    if (!name) return name.error();
    const auto display_name = to_utf16(record.display_name);
    if (!display_name) return display_name.error();
    const auto command_line = to_utf16(record.command_line);
    if (!command_line) return command_line.error();
    // The trailing nulls give no load-order group, tag, dependencies or account, so the service
    // runs as LocalSystem.
    SC_HANDLE service = CreateServiceW(sc_handle(manager), name->c_str(), display_name->c_str(), record.desired_access,
                                       record.service_type, record.start_type, record.error_control,
                                       command_line->c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service == nullptr) return last_error();
    return our_handle(service);
  }

  Result<Handle> open_service(Handle manager, std::string_view service_name, std::uint32_t access) override {
    const auto name = to_utf16(service_name);
    if (!name) return name.error();
    SC_HANDLE service = OpenServiceW(sc_handle(manager), name->c_str(), access);
    if (service == nullptr) return last_error();
    return our_handle(service);
  }

  Result<ServiceState> query_state(Handle service) override {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(sc_handle(service), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed)) {
      return last_error();
    }
    // Only 1 to 7 match ServiceState, which keeps the cast below valid; a state of 8 fails here.
    if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED) {
      return fail("unknown service state " + std::to_string(status.dwCurrentState));
    }
    return static_cast<ServiceState>(status.dwCurrentState);
  }

  Result<void> send_stop(Handle service) override {
    SERVICE_STATUS status{};
    if (!ControlService(sc_handle(service), SERVICE_CONTROL_STOP, &status)) return last_error();
    return {};
  }

  Result<void> delete_service(Handle service) override {
    // Deletion is only marked; the manager removes the service once every handle to it is closed.
    if (!DeleteService(sc_handle(service))) return last_error();
    return {};
  }

  void close(Handle handle) override { CloseServiceHandle(sc_handle(handle)); }

 private:
  std::unique_ptr<ControlHandler> handler_;
  SERVICE_STATUS_HANDLE status_handle_ = nullptr;
};

// The dispatcher calls a plain function, so the entry and its completion travel through these.
ServiceEntry service_entry = nullptr;
// Atomic because the dispatcher's thread sets it and the calling thread reads it after the
// dispatcher returns.
std::atomic<bool> service_entered{false};
HANDLE service_returned = nullptr;

// Keeps every argument that converts, including the first, which the manager sets to the service
// name; arguments that fail conversion are dropped.
void WINAPI on_service_start(DWORD argc, LPWSTR* argv) {
  service_entered = true;
  std::vector<std::string> arguments;
  for (DWORD i = 0; i < argc; ++i) {
    if (auto argument = to_utf8(argv[i])) arguments.push_back(std::move(*argument));
  }
  service_entry(std::move(arguments));
  // Lets `run_service_dispatcher` know that `service_entry` has fully returned.
  SetEvent(service_returned);
}

}  // namespace

ServiceManager& service_manager() {
  static WindowsServiceManager manager;
  return manager;
}

Result<void> run_service_dispatcher(std::string_view service_name, ServiceEntry entry) {
  auto name = to_utf16(service_name);
  if (!name) return name.error();
  service_entry = entry;
  // Manual reset, starting unsignalled.
  service_returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (service_returned == nullptr) return last_error();

  // The table ends with a null entry.
  SERVICE_TABLE_ENTRYW table[] = {{name->data(), on_service_start}, {nullptr, nullptr}};
  Result<void> outcome;
  // Fails at once when the process was not started by a service manager; the entry then never
  // runs, so no wait follows.
  if (!StartServiceCtrlDispatcherW(table)) outcome = last_error();
  // The stopped report releases the dispatcher before the entry has shut its runtime down; let
  // that finish before the process ends, within reason.
  if (service_entered) WaitForSingleObject(service_returned, 10'000);
  CloseHandle(service_returned);
  return outcome;
}

}  // namespace portwright::platform
