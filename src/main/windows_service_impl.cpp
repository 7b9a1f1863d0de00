#include "main/windows_service_impl.hpp"

#include <fmt/format.h>

#include <memory>
#include <semaphore>
#include <thread>

#include "main/server_task.hpp"
#include "main/setup_logging.hpp"

namespace portwright::windows_service_impl {

namespace {

using namespace std::chrono_literals;
using platform::ServiceState;
using platform::ServiceStatus;

constexpr auto START_CHECK_DELAY = 500ms;
constexpr auto STOP_DELAY = 500ms;

const ServiceStatus RUNNING{ServiceState::running, platform::accept_stop_control, 0, 10'000};
const ServiceStatus STOPPING{ServiceState::stop_pending, 0, 0, 30'000};
const ServiceStatus STOPPED{ServiceState::stopped, 0, 0, 10'000};
const ServiceStatus FAILED{ServiceState::stopped, 0, 1, 10'000};

// Empty messages from the control handler to the service thread. The sending end wakes the
// receiver once more when it is released, so a lost handler cannot leave the service waiting.
class StopChannel {
 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<std::counting_semaphore<>> messages) : messages_(std::move(messages)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { messages_->release(); }

    void send() const { messages_->release(); }

   private:
    std::shared_ptr<std::counting_semaphore<>> messages_;
  };

  std::shared_ptr<Sender> sender() const { return std::make_shared<Sender>(messages_); }
  void receive() const { messages_->acquire(); }

 private:
  std::shared_ptr<std::counting_semaphore<>> messages_ = std::make_shared<std::counting_semaphore<>>(0);
};

// Answers the manager on its dispatcher thread: never blocks, never logs.
platform::ControlHandler control_handler(std::shared_ptr<StopChannel::Sender> stop) {
  return [stop = std::move(stop)](std::uint32_t control) -> std::uint32_t {
    switch (control) {
      case platform::service_control::stop:
        stop->send();
        return platform::win32_error::none;
      case platform::service_control::interrogate:
        return platform::win32_error::none;
      default:
        return platform::win32_error::call_not_implemented;
    }
  };
}

void info(std::string_view message) { log::emit(log::Level::info, log::target::service, message); }
void error(std::string_view message) { log::emit(log::Level::error, log::target::service, message); }

// Reports running once the server has survived its start, then waits for the stop message.
// False when the service never ran (a failed report has been sent).
bool run_until_stop_requested(platform::ServiceManager& manager, const ServerTask& server, const StopChannel& stop) {
  std::this_thread::sleep_for(START_CHECK_DELAY);
  if (server.finished()) {
    error("Server failed to start");
    (void)manager.set_status(FAILED);
    return false;
  }
  if (auto reported = manager.set_status(RUNNING); !reported) {
    error(fmt::format("Failed to set the service status to Running: {}", reported.error().text));
    (void)manager.set_status(FAILED);
    return false;
  }
  info("Service status set to Running");
  stop.receive();
  return true;
}

}  // namespace

void service_main(const ServiceHost& host, std::vector<std::string>) {
  host.setup_logging(log::Level::info);
  info("Service starting...");

  const StopChannel stop;
  if (auto registered = host.manager.register_control_handler(SERVICE_NAME, control_handler(stop.sender()));
      !registered) {
    error(fmt::format("Failed to register service event handler: {}", registered.error().text));
    return;
  }

  auto runtime = host.create_runtime();
  if (!runtime) {
    error(fmt::format("Failed to create the asynchronous runtime: {}", runtime.error().text));
    (void)host.manager.set_status(FAILED);
    return;
  }

  ServerTask server(**runtime);
  if (!run_until_stop_requested(host.manager, server, stop)) return;

  info("Shutting down service");
  (void)host.manager.set_status(STOPPING);
  // No graceful drain: open connections end with the runtime, after the stopped report.
  server.cancel();
  std::this_thread::sleep_for(STOP_DELAY);
  if (auto reported = host.manager.set_status(STOPPED); !reported) {
    error(fmt::format("Failed to set the service status to Stopped: {}", reported.error().text));
  }
  info("Service stopped");
  // Leaving releases the task handle, then the runtime, which ends every task still on it.
}

void run_as_service(std::vector<std::string> arguments) {
  service_main({platform::service_manager(), setup_logging, Runtime::create}, std::move(arguments));
}

}  // namespace portwright::windows_service_impl
