#pragma once

// The system's proxy settings for the HTTP client, which on its own reads only the environment.

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace portwright {

// The proxy the system settings name for a request to `scheme`://`host`, as a proxy URL; nothing
// when the request goes direct. A proxy named by the environment, when there is one, wins: libcurl
// applies it itself.
std::optional<std::string> system_proxy(std::string_view url, std::string_view scheme, std::string_view host);

// The rule applied to the settings: a bypass pattern matching the host means direct; otherwise
// the entry for the scheme, else the entry for every scheme, else a SOCKS entry.
std::optional<std::string> choose_proxy(const platform::ProxySettings& settings, std::string_view scheme,
                                        std::string_view host);

}  // namespace portwright
