#pragma once

// The map of signed form fields that an upload carries as text in RequestBody::body.

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"

namespace portwright {

// Each key with its value written as compact JSON ("abc" keeps its quotes, 5 stays 5).
using BodyFields = std::unordered_map<std::string, std::string>;

// Reads a JSON object that may also carry comments, trailing commas and non-finite numbers (stored
// as null); a later duplicate key replaces the earlier one. Fails with the reader's description.
Result<BodyFields> read_body_fields(std::string_view text);

}  // namespace portwright
