#pragma once

// Quoting of untrusted text for single-line output (log fields, error descriptions).

#include <string>
#include <string_view>

namespace portwright {

// Appends text in double quotes, escaping quotes, backslashes and every control character (\n, \r,
// \t, \0, the others as \u{1b}), so that the result never spans two lines.
void append_quoted(std::string& out, std::string_view text);

}  // namespace portwright
