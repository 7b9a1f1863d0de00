/*
 * Points the process-wide logger at a daily rolling file in `logs` beside the executable, and
 * exits the process when that cannot be done.
 */
#include "main/setup_logging.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "log/logger.hpp"
#include "log/rolling_file.hpp"
#include "platform/platform.hpp"

namespace portwright {

namespace {

[[noreturn]] void stop(std::string_view reason) {
  fmt::print(stderr, "{}\n", reason);
  std::exit(1);
}

}  // namespace

void setup_logging(log::Level max_level) {
  const auto executable = platform::executable_path();
  if (!executable) stop(fmt::format("cannot determine the path of the executable: {}", executable.error().text));
  // Beside the executable, because a service's working directory is the system directory.
  if (!executable->has_parent_path()) {
    stop(fmt::format("cannot determine the directory of the executable {}", platform::path_to_utf8(*executable)));
  }

  // The same clock feeds the file's day rollover and is also handed to the logger.
  const log::Clock clock = [] { return std::chrono::system_clock::now(); };
  auto file = log::RollingFile::open(executable->parent_path() / "logs", clock);
  if (!file) stop(file.error().text);
  // The logger takes ownership of the file.
  log::install(max_level, std::move(*file), clock);
}

}  // namespace portwright
