#include "main/windows_service_impl.hpp"

#include "log/log.hpp"
#include "main/setup_logging.hpp"

namespace portwright::windows_service_impl {

// Reached only through a service manager; the service host proper is not built yet.
void service_main(std::vector<std::string>) {
  setup_logging(log::Level::info);
  log::emit(log::Level::error, log::target::service, "Service host not available in this build");
}

}  // namespace portwright::windows_service_impl
