#pragma once

#include "core/result.hpp"

namespace portwright::platform {

// The calling thread's last system error, as a failure.
Error last_error();

}  // namespace portwright::platform
