#pragma once

#include "log/log.hpp"

namespace portwright {

// Installs the process-wide logger, writing to the `logs` directory beside the executable.
// Call once, before the first event. On failure it prints the reason on stderr and exits.
void setup_logging(log::Level max_level);

}  // namespace portwright
