/*
 * Writes log lines to a file named after the current UTC day and switches to a new day's file at
 * each midnight. open creates the first file, making the directory if the first attempt fails, and
 * records the next midnight as the rollover time. In write, the one caller that wins the
 * compare-exchange on that time opens the new file. Other threads keep using the shared_ptr they
 * already fetched under file_mutex_ until they fetch the swapped one.
 */
#include "log/rolling_file.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <utility>

namespace portwright::log {

namespace {

using namespace std::chrono;

// The year is zero-padded to four digits and the month and day to two each, so names sort by date.
std::string file_name(system_clock::time_point time) {
  const year_month_day date{floor<days>(time)};
  return fmt::format("portwright.log.{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// A time exactly at midnight gives the following midnight, never itself.
system_clock::time_point next_midnight(system_clock::time_point time) { return floor<days>(time) + days{1}; }

Error setup_failure(std::string_view step, std::string_view reason) {
  return fail(fmt::format("initializing rolling file appender failed: {}: {}", step, reason));
}

}  // namespace

Result<std::unique_ptr<RollingFile>> RollingFile::open(std::filesystem::path directory, Clock clock) {
  const auto now = clock();
  const auto path = directory / file_name(now);
  auto file = platform::File::open_append(path);
  if (!file) {
    // A missing directory is the expected first-run case; any other cause shows on the retry.
    if (auto made = platform::create_folders(directory); !made) {
      // The first open's error is dropped; only the folder error or the retry's error is reported.
      return setup_failure("failed to create log directory", made.error().text);
    }
    file = platform::File::open_append(path);
    if (!file) return setup_failure("failed to create initial log file", file.error().text);
  }
  return std::unique_ptr<RollingFile>(
      new RollingFile(std::move(directory), std::move(clock), std::move(*file), next_midnight(now)));
}

RollingFile::RollingFile(std::filesystem::path directory, Clock clock, platform::File file,
                         TimePoint next_rollover)
    : directory_(std::move(directory)),
      clock_(std::move(clock)),
      next_rollover_(next_rollover),
      file_(std::make_shared<const platform::File>(std::move(file))) {}

void RollingFile::write(std::string_view line) {
  const auto now = clock_();
  auto rollover = next_rollover_.load();
  // Only the writer that moves the rollover time on opens the new file; the others carry on with
  // the file in place.
  if (now >= rollover && next_rollover_.compare_exchange_strong(rollover, next_midnight(now))) roll_over(now);

  // current_file copies the pointer under the lock, so the write runs unlocked, and a file swapped
  // out in the meantime stays open until this write ends.
  if (auto written = current_file()->write(line); !written) {
    fmt::print(stderr, "Unable to write an event to the log file: {}\n", written.error().text);
  }
}

void RollingFile::roll_over(TimePoint now) {
  auto file = platform::File::open_append(directory_ / file_name(now));
  // next_rollover_ has already moved on, so the old file stays in use until the next midnight.
  if (!file) {
    fmt::print(stderr, "Couldn't create writer for logs: {}\n", file.error().text);
    return;
  }
  // Because replacement is declared before the lock, it is destroyed after the lock is released.
  // After the swap it holds the old file, so that file is closed outside the lock.
  auto replacement = std::make_shared<const platform::File>(std::move(*file));
  const std::lock_guard lock(file_mutex_);
  file_.swap(replacement);
}

std::shared_ptr<const platform::File> RollingFile::current_file() const {
  const std::lock_guard lock(file_mutex_);
  return file_;
}

}  // namespace portwright::log
