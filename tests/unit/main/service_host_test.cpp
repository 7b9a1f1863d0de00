/*
 * Runs service_main on a thread against InMemoryServiceManager, delivers control codes as the
 * dispatcher would, and checks both the status reports the manager recorded and the service host's
 * log lines. The logger can be installed only once per process, so the first run installs it into
 * a temporary folder named with the process id, and each test records the log's size before
 * starting and reads only what came after. The happy path runs until Stop or loss of the handler;
 * the start-up failure tests each end the service at once with a single error line.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "in_memory_service_manager.hpp"
#include "log/logger.hpp"
#include "loopback.hpp"
#include "main/windows_service_impl.hpp"
#include "server/constants.hpp"

namespace portwright::windows_service_impl {
namespace {

using platform::ServiceState;
using platform::ServiceStatus;
namespace control = platform::service_control;

// Expected reports, compared whole with those the manager records; FAILED differs from STOPPED
// only in its third field.
const ServiceStatus RUNNING{ServiceState::running, 1, 0, 10'000};
const ServiceStatus STOPPING{ServiceState::stop_pending, 0, 0, 30'000};
const ServiceStatus STOPPED{ServiceState::stopped, 0, 0, 10'000};
const ServiceStatus FAILED{ServiceState::stopped, 0, 1, 10'000};

// The logger can be installed once per process: the first service run installs it in a folder
// of the test's, and every run reads the lines it added.
std::filesystem::path log_folder() {
  // Static so every call returns the same folder; the process id keeps test processes running at
  // once apart.
  static const auto folder = std::filesystem::temp_directory_path() / fmt::format("portwright-service-test-{}", getpid());
  return folder;
}

// Holds the level of the latest setup call, even after the logger is already installed, so a test
// can check what service_main asked for.
log::Level requested_level = log::Level::trace;

// Passed to service_main as its logging setup. Later calls only update requested_level, because
// call_once runs the install once.
void setup_test_logging(log::Level max_level) {
  static std::once_flag installed;
  requested_level = max_level;
  std::call_once(installed, [&] {
    const log::Clock clock = [] { return std::chrono::system_clock::now(); };
    auto file = log::RollingFile::open(log_folder(), clock);
    // If the throw leaves call_once, the flag stays unset and the next setup call tries the
    // install again.
    if (!file) throw std::runtime_error(file.error().text);
    log::install(max_level, std::move(*file), clock);
    // Deletes the folder when the process exits, ignoring any error.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(log_folder(), ignored);
    });
  });
}

// A runtime factory that always fails with the same text, which the test expects in the error
// line.
Result<std::unique_ptr<Runtime>> no_runtime() { return fail("Resource temporarily unavailable (os error 11)"); }

// Concatenates every file in the folder in directory iteration order; empty before the first run
// has installed the logger.
std::string log_text() {
  std::string text;
  if (!std::filesystem::exists(log_folder())) return text;
  for (const auto& entry : std::filesystem::directory_iterator(log_folder())) {
    std::ifstream in(entry.path());
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

// "LEVEL message" of each service host line written since `offset`.
std::vector<std::string> service_lines_since(std::size_t offset) {
  // Only text after the offset counts, so lines from earlier tests in the same process are
  // skipped.
  const std::string text = log_text().substr(offset);
  std::vector<std::string> lines;
  const std::string_view marker = " portwright::windows_service_impl: ";
  for (std::size_t start = 0; start < text.size();) {
    // Relies on every line in the log ending in '\n'.
    const std::size_t end = text.find('\n', start);
    const std::string_view line(text.data() + start, end - start);
    if (const auto at = line.find(marker); at != std::string_view::npos) {
      // The level sits between the stamp and the marker, padded with spaces on its left; the trim
      // turns a field such as "  INFO" into "INFO".
      const std::string_view level = line.substr(28, at - 28);  // after the 27-character stamp and a space
      lines.push_back(fmt::format("{} {}", level.substr(level.find_first_not_of(' ')), line.substr(at + marker.size())));
    }
    start = end + 1;
  }
  return lines;
}

class ServiceHostTest : public ::testing::Test {
 protected:
  // The real Runtime::create by default; a test can pass a factory that fails instead.
  void start(Result<std::unique_ptr<Runtime>> (*create_runtime)() = Runtime::create) {
    // Recorded before the thread starts, so every line this run writes lies after the offset.
    log_offset_ = log_text().size();
    service_ = std::jthread([this, create_runtime] {
      service_main({manager_, setup_test_logging, create_runtime}, {"VantrelAIPortwright", "unused"});
    });
  }
  // Blocks until service_main returns, which each test needs before reading reports or lines.
  void finish() { service_.join(); }
  std::vector<std::string> lines() const { return service_lines_since(log_offset_); }

  testing::InMemoryServiceManager manager_;
  std::size_t log_offset_ = 0;
  // Declared last so it is destroyed first, joining the service thread before manager_ goes away.
  std::jthread service_;
};

TEST_F(ServiceHostTest, RunsUntilStopAnsweringOnlyStopAndInterrogate) {
  start();
  // Waiting for the Running report ensures the control handler is registered before any delivery.
  ASSERT_TRUE(manager_.wait_for_reports(1));
  EXPECT_EQ(manager_.registered_name(), "VantrelAIPortwright");
  // Interrogate is answered with 0 and sends no new report.
  EXPECT_EQ(manager_.deliver(control::interrogate), 0u);
  for (const std::uint32_t refused : {control::pause, control::resume, control::parameter_change, 0x40u, 0xFFFFu}) {
    // Pause, resume, parameter change and unknown codes all get the same nonzero answer, 120.
    EXPECT_EQ(manager_.deliver(refused), 120u) << refused;
  }
  // Refused controls and the interrogate added no report after Running.
  EXPECT_EQ(manager_.reports(), std::vector<ServiceStatus>{RUNNING});

  EXPECT_EQ(manager_.deliver(control::stop), 0u);
  // A repeated Stop is still answered with 0 and adds no fourth report.
  EXPECT_EQ(manager_.deliver(control::stop), 0u);  // a second Stop before the service has gone
  finish();

  EXPECT_EQ(manager_.reports(), (std::vector<ServiceStatus>{RUNNING, STOPPING, STOPPED}));
  // Whatever level was requested before, the service asks for info.
  EXPECT_EQ(requested_level, log::Level::info);
  EXPECT_EQ(lines(), (std::vector<std::string>{"INFO Service starting...", "INFO Service status set to Running",
                                               "INFO Shutting down service", "INFO Service stopped"}));
}

TEST_F(ServiceHostTest, LosingTheHandlerStopsTheServiceToo) {
  start();
  ASSERT_TRUE(manager_.wait_for_reports(1));
  // Dropping the handler releases what it holds; the service then stops with the same three
  // reports a Stop gives.
  manager_.drop_handler();
  finish();
  EXPECT_EQ(manager_.reports(), (std::vector<ServiceStatus>{RUNNING, STOPPING, STOPPED}));
}

TEST_F(ServiceHostTest, StoppedReportRefusedIsLoggedBeforeTheLastLine) {
  // The refused report is still recorded, so the reports match a normal stop, and only the log
  // shows the refusal.
  manager_.refuse_report = STOPPED;
  start();
  ASSERT_TRUE(manager_.wait_for_reports(1));
  manager_.deliver(control::stop);
  finish();
  EXPECT_EQ(manager_.reports(), (std::vector<ServiceStatus>{RUNNING, STOPPING, STOPPED}));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO Service starting...", "INFO Service status set to Running", "INFO Shutting down service",
                         "ERROR Failed to set the service status to Stopped: The handle is invalid. (os error 6)",
                         "INFO Service stopped"}));
}

// Start-up failures end the service at once, each with its own line and (but for the first)
// the failed report.
TEST_F(ServiceHostTest, RegistrationRefusedEndsWithoutAnyReport) {
  // Without a registration there is no status handle, so not even a failure can be reported.
  manager_.refuse_registration = fail("The service process could not connect to the service controller. (os error 1063)");
  start();
  finish();
  EXPECT_TRUE(manager_.reports().empty());
  EXPECT_EQ(lines(), (std::vector<std::string>{"INFO Service starting...",
                                               "ERROR Failed to register service event handler: The service process "
                                               "could not connect to the service controller. (os error 1063)"}));
}

TEST_F(ServiceHostTest, RuntimeThatCannotBeCreatedReportsFailure) {
  start(no_runtime);
  finish();
  // Only FAILED, with no Running first: the runtime is created before Running is reported.
  EXPECT_EQ(manager_.reports(), std::vector<ServiceStatus>{FAILED});
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO Service starting...",
                         "ERROR Failed to create the asynchronous runtime: Resource temporarily unavailable (os error 11)"}));
}

TEST_F(ServiceHostTest, RunningReportRefusedReportsFailure) {
  // The refused Running report is recorded, then FAILED is sent.
  manager_.refuse_report = RUNNING;
  start();
  finish();
  EXPECT_EQ(manager_.reports(), (std::vector<ServiceStatus>{RUNNING, FAILED}));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO Service starting...",
                         "ERROR Failed to set the service status to Running: The handle is invalid. (os error 6)"}));
}

TEST_F(ServiceHostTest, ServerWithoutAPortReportsFailure) {
  // Holds every port from FIRST_PORT to LAST_PORT on loopback so the server finds none free; the
  // sockets are closed only after the service has ended.
  std::vector<int> held;
  for (unsigned port = FIRST_PORT; port <= LAST_PORT; ++port) {
    held.push_back(portwright::testing::listen_on_loopback(static_cast<std::uint16_t>(port), 1).fd);
  }
  start();
  finish();
  for (const int fd : held) ::close(fd);
  EXPECT_EQ(manager_.reports(), std::vector<ServiceStatus>{FAILED});
  // This error line carries no system error text.
  EXPECT_EQ(lines(), (std::vector<std::string>{"INFO Service starting...", "ERROR Server failed to start"}));
}

}  // namespace
}  // namespace portwright::windows_service_impl
