#pragma once

#include <string>
#include <vector>

namespace portwright::windows_service_impl {

inline constexpr const char* SERVICE_NAME = "VantrelAIPortwright";

// Entry of the service role, called by the service manager on a thread of its own.
void service_main(std::vector<std::string> arguments);

}  // namespace portwright::windows_service_impl
