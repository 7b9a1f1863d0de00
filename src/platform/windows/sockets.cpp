#include "platform/platform.hpp"

namespace portwright::platform {

// Windows lets a listener bind over TIME_WAIT without asking; SO_REUSEADDR there would instead let
// a second listener take a port in use.
Result<void> allow_bind_over_time_wait(std::uintptr_t) { return {}; }

}  // namespace portwright::platform
