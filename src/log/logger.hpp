#pragma once

// Installing the process-wide logger that log::emit writes through.

#include <memory>

#include "log/log.hpp"
#include "log/rolling_file.hpp"

namespace portwright::log {

// Makes `file` the destination of every event up to `max_level` for the rest of the process;
// `clock` stamps the lines. A second call prints an error on stderr and ends the process.
void install(Level max_level, std::unique_ptr<RollingFile> file, Clock clock);

}  // namespace portwright::log
