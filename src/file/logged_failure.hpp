#pragma once

// Failures of the file actions that are logged where they arise: the same text is logged at
// ERROR under portwright::file and handed back as the failure.

#include <string>

#include "core/result.hpp"

namespace portwright {

// Logged as the value of a field named `msg`, with no message.
Error failure_logged_in_msg(std::string text);

// Logged as the event's message.
Error failure_logged_as_message(std::string text);

}  // namespace portwright
