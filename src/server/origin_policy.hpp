#pragma once

#include <string_view>

namespace portwright {

// True when the URL's serialized host is one of ALLOWED_DOMAINS or ends with "." and one of them,
// byte for byte. Every text that does not parse as an absolute URL gives false.
bool is_allowed_origin_url(std::string_view url);

}  // namespace portwright
