/*
 * Picks the process's role from the first argument word: none runs under the service dispatcher,
 * "install" registers the service, and "debug" serves in the console. Help and usage errors are
 * printed instead of running.
 */
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <variant>

#include "main/command_line.hpp"
#include "main/foreground.hpp"
#include "main/windows_service_impl.hpp"
#include "platform/platform.hpp"
#include "platform/service_manager.hpp"

namespace {

using namespace portwright;

// Returns 0 even when the dispatcher could not start; the failure only prints how to install or
// debug.
int run_service_role() {
  if (auto dispatched = platform::run_service_dispatcher(windows_service_impl::SERVICE_NAME,
                                                         windows_service_impl::run_as_service);
      !dispatched) {
    fmt::print(stderr,
               "Failed to start: {}\n"
               "Note: This executable must be run by the Windows Service Manager\n"
               "To install the service, run: portwright.exe install\n"
               "To debug the service, run: portwright.exe debug\n",
               dispatched.error().text);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Usage text shows only the file name of argv[0]; with no argv[0] the fixed name is used.
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "portwright";
  const auto parsed = parse_command_line(program, platform::arguments(argc, argv));
  if (const auto* early = std::get_if<EarlyExit>(&parsed)) {
    std::fputs(early->text.c_str(), early->to_standard_error ? stderr : stdout);
    return early->status;
  }

  const Args& args = std::get<Args>(parsed);
  if (!args.command) return run_service_role();
  if (*args.command == "install") {
    return windows_service_impl::install_service(platform::service_manager(), windows_service_impl::process_console());
  }
  if (*args.command == "debug") return run_foreground();
  return 0;  // any other word
}
