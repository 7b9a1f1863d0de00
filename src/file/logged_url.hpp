#pragma once

#include <string>
#include <string_view>

namespace portwright {

// The URL as it may appear in the log: a password in its user information is masked.
std::string logged_url(std::string_view url);

}  // namespace portwright
