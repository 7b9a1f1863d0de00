#pragma once

// The log's destination: one file per UTC day, started by the first line written on that day.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/result.hpp"
#include "platform/platform.hpp"

namespace portwright::log {

// The source of the current time; tests pass their own to cross midnight at will.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Appends lines to `portwright.log.YYYY-MM-DD` (UTC date) in one directory. Old files are kept.
// Safe to write from several threads at once.
class RollingFile {
 public:
  // Opens today's file in append mode, creating the directory with its parents when missing.
  static Result<std::unique_ptr<RollingFile>> open(std::filesystem::path directory, Clock clock);

  // Hands `line` to the system in one write call, first switching to a new day's file when
  // midnight has passed. Failures go to stderr, never to the caller.
  void write(std::string_view line);

 private:
  using TimePoint = std::chrono::system_clock::time_point;

  RollingFile(std::filesystem::path directory, Clock clock, platform::File file, TimePoint next_rollover);

  void roll_over(TimePoint now);

  const std::filesystem::path directory_;
  const Clock clock_;
  std::atomic<TimePoint> next_rollover_;
  std::shared_ptr<const platform::File> current_file() const;

  // Writers take a share under the mutex and write outside it, so a swap never waits for a
  // write and never closes a file under one.
  mutable std::mutex file_mutex_;
  std::shared_ptr<const platform::File> file_;  // guarded by file_mutex_
};

}  // namespace portwright::log
