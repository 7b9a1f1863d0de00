/*
 * Registers this executable as an auto-start Windows service. Installer first tries to create the
 * service once. When that fails, it opens the existing registration, stops it unless it is
 * stopped, and deletes it. It then retries creation for as long as the manager reports the old
 * service as marked for deletion. Every handle goes back to the manager: ScopedHandle closes the
 * connection and the opened service, and report_created closes each new one. Progress goes to the
 * console's out stream and failures to its err stream.
 */
#include <fmt/format.h>

#include <thread>

#include "main/windows_service_impl.hpp"
#include "platform/platform.hpp"

namespace portwright::windows_service_impl {

namespace {

using namespace std::chrono_literals;
using platform::ServiceManager;

constexpr std::uint32_t CHANGE_CONFIG_ACCESS = 0x2;
constexpr std::uint32_t AUTO_START = 2;
constexpr std::uint32_t NORMAL_ERROR_CONTROL = 1;
// DELETE, SERVICE_STOP, SERVICE_QUERY_STATUS and SERVICE_CHANGE_CONFIG.
constexpr std::uint32_t EXISTING_SERVICE_ACCESS = 0x10026;
constexpr auto PAUSE_AFTER_STOP = 2s;
constexpr auto PAUSE_BEFORE_CREATION = 1s;
// With a one-second pause before each attempt, creation after a deletion is tried at most ten
// times, about ten seconds of waiting.
constexpr int CREATION_ATTEMPTS = 10;

// One handle of the service manager, closed when it goes out of scope.
class ScopedHandle {
 public:
  // Takes over `handle`; copying is deleted so that the handle is closed exactly once.
  ScopedHandle(ServiceManager& manager, ServiceManager::Handle handle) : manager_(manager), handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { manager_.close(handle_); }

  ServiceManager::Handle get() const { return handle_; }

 private:
  ServiceManager& manager_;
  ServiceManager::Handle handle_;
};

std::string_view state_name(platform::ServiceState state) {
  switch (state) {
    case platform::ServiceState::stopped: return "Stopped";
    case platform::ServiceState::start_pending: return "StartPending";
    case platform::ServiceState::stop_pending: return "StopPending";
    case platform::ServiceState::running: return "Running";
    case platform::ServiceState::continue_pending: return "ContinuePending";
    case platform::ServiceState::pause_pending: return "PausePending";
    case platform::ServiceState::paused: return "Paused";
  }
  // Reached only by a value outside the listed states.
  return "Unknown";
}

class Installer {
 public:
  Installer(ServiceManager& manager, const InstallerConsole& console, ServiceManager::Handle scm, std::string command_line)
      : manager_(manager),
        console_(console),
        scm_(scm),
        record_{SERVICE_NAME,        DISPLAY_NAME,         CHANGE_CONFIG_ACCESS, platform::own_process_service_type,
                AUTO_START, NORMAL_ERROR_CONTROL, std::move(command_line)} {}

  // Removal and the retries run only when the first creation fails; a failed removal ends the
  // install after printing its complaint.
  void run() {
    if (create_once()) return;
    if (remove_existing()) create_after_deletion();
  }

 private:
  template <class... Args>
  void say(fmt::format_string<Args...> format, Args&&... args) {
    fmt::print(console_.out, "{}\n", fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void complain(fmt::format_string<Args...> format, Args&&... args) {
    fmt::print(console_.err, "{}\n", fmt::format(format, std::forward<Args>(args)...));
  }

  // The first attempt; why it failed does not matter, the existing service is looked at next.
  bool create_once() {
    auto created = manager_.create_service(scm_, record_);
    if (!created) return false;
    report_created(*created);
    return true;
  }

  void report_created(ServiceManager::Handle service) {
    say("Service created successfully");
    manager_.close(service);
  }

  // Stops the existing service when it runs and deletes it; false when it had to be left alone.
  bool remove_existing() {
    auto opened = manager_.open_service(scm_, SERVICE_NAME, EXISTING_SERVICE_ACCESS);
    if (!opened) {
      complain("Failed to open existing service for status check: {}", opened.error().text);
      return false;
    }
    const ScopedHandle service(manager_, *opened);
    // When the state cannot be read, the service is deleted without any attempt to stop it.
    if (auto state = manager_.query_state(service.get())) {
      say("Service status: {}", state_name(*state));
      if (*state != platform::ServiceState::stopped) {
        if (auto stopped = manager_.send_stop(service.get()); !stopped) {
          complain("Failed to stop existing service: {}", stopped.error().text);
          return false;
        }
        say("Existing service stopped successfully");
        // send_stop only asks the service to stop; the pause gives it time before the deletion.
        console_.pause(PAUSE_AFTER_STOP);
      }
    }
    if (auto deleted = manager_.delete_service(service.get()); !deleted) {
      complain("Failed to delete existing service: {}", deleted.error().text);
      return false;
    }
    return true;
  }

  // The manager finishes a deletion only when the last handle to the service is closed, which
  // can take a while when the old service process or another program holds one.
  void create_after_deletion() {
    // Each pass waits first, so even the first retry comes a second after the deletion.
    for (int attempt = 0;; ++attempt) {
      console_.pause(PAUSE_BEFORE_CREATION);
      auto created = manager_.create_service(scm_, record_);
      if (created) return report_created(*created);

      const Error& failure = created.error();
      // A failure with no OS code, or with any code other than marked-for-delete, ends the retries
      // at once.
      if (!failure.os_code) return complain("Failed to create service: {}", failure.text);
      if (*failure.os_code != platform::win32_error::service_marked_for_delete) {
        return complain("Unhandled windows api error: {}", *failure.os_code);
      }
      // attempt counts from 0, so the tenth failure (attempt 9) is the last.
      if (attempt == CREATION_ATTEMPTS - 1) {
        return complain("Failed to create service after {} attempts: {}", CREATION_ATTEMPTS, failure.text);
      }
      say("Waiting for service to be deleted (attempt {})", attempt + 1);
    }
  }

  ServiceManager& manager_;
  const InstallerConsole& console_;
  ServiceManager::Handle scm_;
  platform::ServiceRecord record_;
};

}  // namespace

InstallerConsole process_console() {
  return {stdout, stderr, [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }};
}

std::string service_command_line(std::string_view executable) {
  const bool quoted = executable.empty() || executable.find_first_of(" \t\n\v\"") != std::string_view::npos;
  std::string line;
  if (quoted) line += '"';
  // Counts the backslashes since the last other character; they matter only before a quote or
  // before the closing quote.
  std::size_t backslashes = 0;
  for (const char c : executable) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes before a quote are doubled, and the quote itself escaped.
      if (c == '"') line.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    line += c;
  }
  if (quoted) {
    line.append(backslashes, '\\');  // so that the closing quote stays a quote
    line += '"';
  }
  return line;
}

int install_service(ServiceManager& manager, const InstallerConsole& console) {
  // The path must be known first, because it becomes the service's command line.
  const auto executable = platform::executable_path();
  if (!executable) {
    fmt::print(console.err, "Cannot determine the path of the executable: {}\n", executable.error().text);
    return 1;
  }
  const auto scm = manager.connect();
  if (!scm) {
    fmt::print(console.err, "Cannot connect to windows service manager: {}\n", scm.error().text);
    return 0;
  }
  // Closed only after Installer has run, since Installer uses the raw handle throughout.
  const ScopedHandle scm_handle(manager, *scm);
  Installer(manager, console, *scm, service_command_line(platform::path_to_utf8(*executable))).run();
  return 0;
}

}  // namespace portwright::windows_service_impl
