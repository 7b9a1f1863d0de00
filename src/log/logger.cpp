#include "log/logger.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>

#include "log/format.hpp"

namespace portwright::log {

namespace {

struct Logger {
  std::unique_ptr<RollingFile> file;
  Clock clock;
};

// Kept apart from the logger so that a disabled event costs one load and one comparison.
constexpr int nothing_enabled = -1;
std::atomic<int> max_level{nothing_enabled};

// Never freed: threads may emit until the process ends, and the system closes the file then.
std::atomic<Logger*> installed_logger{nullptr};

}  // namespace

void install(Level level, std::unique_ptr<RollingFile> file, Clock clock) {
  auto logger = std::make_unique<Logger>(Logger{std::move(file), std::move(clock)});
  Logger* none = nullptr;
  if (!installed_logger.compare_exchange_strong(none, logger.get())) {
    fmt::print(stderr, "Failed to set the global subscriber for logging\n");
    std::exit(EXIT_FAILURE);
  }
  logger.release();
  // Published after the logger, so whoever sees the level enabled also sees the logger.
  max_level.store(static_cast<int>(level), std::memory_order_release);
}

bool enabled(Level level) noexcept {
  return static_cast<int>(level) <= max_level.load(std::memory_order_acquire);
}

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  if (!enabled(level)) return;
  const Logger& logger = *installed_logger.load(std::memory_order_acquire);
  thread_local std::string line;
  line.clear();
  append_line(line, logger.clock(), level, target, message, std::span(fields.begin(), fields.size()));
  logger.file->write(line);
}

}  // namespace portwright::log
