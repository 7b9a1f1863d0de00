#pragma once

// Local paths of the transfers: the home-folder tilde, and the folders a download needs.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace portwright {

// A leading "~" alone or followed by "/" or "\" becomes the profile folder; anything else, or a
// profile folder that cannot be found, leaves the path as it is.
std::string expand_path(std::string_view path);

// Makes sure the folder that will hold the download exists (blocking file-system work).
Result<void> prepare_destination(std::string_view path);

}  // namespace portwright
