#pragma once

// The Windows service manager as the service host and the installer see it: the real one on
// Windows, a stand-in that refuses every call on POSIX, an in-memory one in tests.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace portwright::platform {

// Service states and control codes, with the service manager's own numbers.
enum class ServiceState : std::uint32_t {
  stopped = 1,
  start_pending = 2,
  stop_pending = 3,
  running = 4,
  continue_pending = 5,
  pause_pending = 6,
  paused = 7,
};

namespace service_control {
inline constexpr std::uint32_t stop = 1;
inline constexpr std::uint32_t pause = 2;
inline constexpr std::uint32_t resume = 3;  // SERVICE_CONTROL_CONTINUE
inline constexpr std::uint32_t interrogate = 4;
inline constexpr std::uint32_t parameter_change = 6;
}  // namespace service_control

// In lower case: <windows.h> defines the upper-case names as macros.
inline constexpr std::uint32_t own_process_service_type = 0x10;
inline constexpr std::uint32_t accept_stop_control = 0x1;

namespace win32_error {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t call_not_implemented = 120;
inline constexpr std::uint32_t service_marked_for_delete = 1072;
}  // namespace win32_error

// One report to the service manager; the service type is always own process and the
// service-specific exit code and checkpoint always 0.
struct ServiceStatus {
  ServiceState current_state;
  std::uint32_t controls_accepted;
  std::uint32_t win32_exit_code;
  std::uint32_t wait_hint_ms;

  bool operator==(const ServiceStatus&) const = default;
};

// Answers one control code from the service manager with a Win32 code. Called on the
// dispatcher's thread.
using ControlHandler = std::function<std::uint32_t(std::uint32_t control)>;

// What a service registration is made of, with the manager's own numbers.
struct ServiceRecord {
  std::string name;
  std::string display_name;
  std::uint32_t desired_access;
  std::uint32_t service_type;
  std::uint32_t start_type;
  std::uint32_t error_control;
  std::string command_line;  // the binary path parameter, quoted as the manager will split it

  bool operator==(const ServiceRecord&) const = default;
};

// Failures carry the Win32 error code in Error::os_code when the system refused the call.
class ServiceManager {
 public:
  // A handle of the manager or of one service; closed with close().
  using Handle = std::uintptr_t;

  virtual ~ServiceManager() = default;

  // The running service's side. The handler stays registered for the rest of the process.
  virtual Result<void> register_control_handler(std::string_view service_name, ControlHandler handler) = 0;
  virtual Result<void> set_status(const ServiceStatus& status) = 0;

  // The installer's side.
  virtual Result<Handle> connect() = 0;  // the local manager, with connect and create-service access
  virtual Result<Handle> create_service(Handle manager, const ServiceRecord& record) = 0;
  virtual Result<Handle> open_service(Handle manager, std::string_view name, std::uint32_t access) = 0;
  virtual Result<ServiceState> query_state(Handle service) = 0;
  virtual Result<void> send_stop(Handle service) = 0;
  virtual Result<void> delete_service(Handle service) = 0;
  virtual void close(Handle handle) = 0;
};

// The process's service manager.
ServiceManager& service_manager();

// Hands the calling thread to the service manager, which runs `entry` on a thread of its own
// with the service's start parameters. Returns when the service has stopped and `entry` has
// returned, or fails at once when the process was not started by a service manager (always
// the case on POSIX).
using ServiceEntry = void (*)(std::vector<std::string> arguments);
Result<void> run_service_dispatcher(std::string_view service_name, ServiceEntry entry);

}  // namespace portwright::platform
