/*
 * Serves in the console: logging at trace level, then a runtime and the server task, then a wait
 * for Ctrl-C and a posted cancel.
 */
#include "main/foreground.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "main/runtime.hpp"
#include "main/server_task.hpp"
#include "main/setup_logging.hpp"
#include "platform/platform.hpp"

namespace portwright {

int run_foreground() {
  setup_logging(log::Level::trace);
  auto runtime = Runtime::create();
  if (!runtime) {
    fmt::print(stderr, "Failed to create the asynchronous runtime: {}\n", runtime.error().text);
    return 1;
  }

  log::emit(log::Level::info, log::target::service, "Starting in debug mode");
  // Listening before the server starts leaves no moment where Ctrl-C would kill the process.
  const auto listening = platform::install_ctrl_c_listener();
  ServerTask server(**runtime);
  if (!listening) {
    fmt::print(stderr, "Failed to stop service: {}\n", listening.error().text);
    return 0;
  }
  platform::wait_for_ctrl_c();
  server.cancel();
  log::emit(log::Level::info, log::target::service, "Service stopped");
  // Returning drops the server handle and then the runtime, whose destruction stops every loop and
  // joins its workers.
  return 0;
}

}  // namespace portwright
