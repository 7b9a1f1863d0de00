#pragma once

// The JSON replies of the transfer routes, written compactly with their keys in a fixed order.

#include <optional>
#include <string>
#include <string_view>

#include "model/progress.hpp"

namespace portwright {

// {"total":…,"downloaded":…,"status":"…"}; both counts null when there is no record.
std::string progress_json(const std::optional<ProgressState>& record);

// {"error":"…"}
std::string error_json(std::string_view text);

// {"body":"…","success":…}
std::string result_json(std::string_view body, bool success);

}  // namespace portwright
