#include "platform/platform.hpp"

namespace portwright::platform {

// libcurl takes its proxies from the environment here; there are no other settings to read.
std::optional<ProxySettings> system_proxy_settings(std::string_view) { return std::nullopt; }

}  // namespace portwright::platform
