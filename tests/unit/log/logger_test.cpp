#include "log/logger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "log_test_support.hpp"

// The logger is installed once per process, so each test installs it in a child process and
// looks at the files that child left behind.

namespace portwright::log {
namespace {

using namespace test_support;
using namespace std::chrono;

constexpr sys_days january_31 = 2025y / January / 31;

// Hands out the given times in order, then keeps the last.
Clock scripted_clock(std::vector<TimePoint> times) {
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  return [times = std::move(times), next] { return times[std::min(next->fetch_add(1), times.size() - 1)]; };
}

class LoggerTest : public ::testing::Test {
 protected:
  void install_in_this_process(Level max_level, const Clock& clock) {
    auto file = RollingFile::open(temp_.path(), clock);
    if (!file) {
      ADD_FAILURE() << file.error().text;
      std::exit(2);
    }
    install(max_level, std::move(*file), clock);
  }

  std::string content_of(const char* name) const { return read_file(temp_.path() / name); }

  TempDir temp_;
};

TEST_F(LoggerTest, KeepsEventsUpToTheMaximumLevelAsWholeLines) {
  EXPECT_EXIT(
      {
        const FakeClock clock(january_31 + 8h + 15min + 42s + 123456us);
        install_in_this_process(Level::info, clock.seam());
        emit(Level::debug, target::server, "binding");
        emit_formatted(Level::trace, target::server, "attempt {}", 1);
        emit(Level::info, target::service, "Service starting...");
        emit(Level::error, target::file, "", {text("path", "a\"b"), number("size", 3)});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(content_of("portwright.log.2025-01-31"),
            "2025-01-31T08:15:42.123456Z  INFO portwright::windows_service_impl: Service starting...\n"
            "2025-01-31T08:15:42.123456Z ERROR portwright::file: path=\"a\\\"b\" size=3\n");
}

TEST_F(LoggerTest, ALineStampedBeforeMidnightButWrittenAfterGoesToTheNewDaysFile) {
  EXPECT_EXIT(
      {
        // Read at set-up, when formatting, and when writing.
        install_in_this_process(Level::trace, scripted_clock({january_31 + 23h + 59min + 59s,
                                                              january_31 + 24h - 1us, january_31 + 24h}));
        emit(Level::trace, target::server, "last of the day");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(content_of("portwright.log.2025-01-31"), "");
  EXPECT_EQ(content_of("portwright.log.2025-02-01"),
            "2025-01-31T23:59:59.999999Z TRACE portwright::server: last of the day\n");
}

TEST_F(LoggerTest, ASecondInstallIsRefusedAndEndsTheProcess) {
  EXPECT_EXIT(
      {
        const FakeClock clock(january_31);
        install_in_this_process(Level::info, clock.seam());
        install_in_this_process(Level::trace, clock.seam());
      },
      ::testing::ExitedWithCode(EXIT_FAILURE), "Failed to set the global subscriber for logging");
}

}  // namespace
}  // namespace portwright::log
