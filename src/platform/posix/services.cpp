/*
 * Provides the POSIX service manager, where no Windows service manager exists. `service_manager()`
 * returns one process-wide object, and every call on it except close fails with the same message.
 * `run_service_dispatcher` fails the same way, so service code still compiles and fails only when
 * it runs.
 */
#include "platform/service_manager.hpp"

namespace portwright::platform {

namespace {

Error no_service_manager() { return fail("no service manager on this system: Windows services exist only on Windows"); }

// Every role of the program builds here; the service roles fail clearly instead.
class AbsentServiceManager final : public ServiceManager {
 public:
  Result<void> register_control_handler(std::string_view, ControlHandler) override { return no_service_manager(); }
  Result<void> set_status(const ServiceStatus&) override { return no_service_manager(); }
  Result<Handle> connect() override { return no_service_manager(); }
  Result<Handle> create_service(Handle, const ServiceRecord&) override { return no_service_manager(); }
  Result<Handle> open_service(Handle, std::string_view, std::uint32_t) override { return no_service_manager(); }
  Result<ServiceState> query_state(Handle) override { return no_service_manager(); }
  Result<void> send_stop(Handle) override { return no_service_manager(); }
  Result<void> delete_service(Handle) override { return no_service_manager(); }
  // No handle is ever handed out, so there is nothing to close.
  void close(Handle) override {}
};

}  // namespace

ServiceManager& service_manager() {
  // Built on first call; C++ makes that initialization thread-safe.
  static AbsentServiceManager manager;
  return manager;
}

Result<void> run_service_dispatcher(std::string_view, ServiceEntry) { return no_service_manager(); }

}  // namespace portwright::platform
