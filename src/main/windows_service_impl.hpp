#pragma once

// The Windows service host: the service's life under the service manager, and its installer.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "log/log.hpp"
#include "main/runtime.hpp"
#include "platform/service_manager.hpp"

namespace portwright::windows_service_impl {

inline constexpr const char* SERVICE_NAME = "VantrelAIPortwright";
inline constexpr const char* DISPLAY_NAME = "Vantrel AI Portwright Service";

// What the service host reaches outside itself, so that tests can stand in for each part.
struct ServiceHost {
  platform::ServiceManager& manager;
  void (*setup_logging)(log::Level max_level);
  Result<std::unique_ptr<Runtime>> (*create_runtime)();
};

// The service's whole life, on the service thread: serves until the manager's Stop arrives and
// reports every outcome to the manager and the log. The start parameters are not used.
void service_main(const ServiceHost& host, std::vector<std::string> arguments);

// The dispatcher's entry: service_main with the process's own service manager, logging and runtime.
void run_as_service(std::vector<std::string> arguments);

// Where the installer talks and how it waits: the console and real time, unless a test says otherwise.
struct InstallerConsole {
  std::FILE* out;
  std::FILE* err;
  void (*pause)(std::chrono::milliseconds duration);
};
InstallerConsole process_console();

// Registers this executable as the service, replacing an existing registration. Returns the
// process's exit status: 0 whatever the service manager said, 1 when the executable's own path
// is unknown.
int install_service(platform::ServiceManager& manager, const InstallerConsole& console);

// The service command line that starts `executable` with no arguments, quoted the way Windows
// splits command lines whenever it is empty or holds blanks or quotes.
std::string service_command_line(std::string_view executable);

}  // namespace portwright::windows_service_impl
