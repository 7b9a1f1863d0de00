/*
 * Implements the header list's replace and lookup, builds plain-text and JSON responses that carry
 * their content type, and cuts a request target down to its path. Header names are matched without
 * regard to ASCII case, and a lookup returns the first matching field.
 */
#include "server/http_message.hpp"

#include <algorithm>

#include "core/ascii.hpp"

namespace portwright {

// Every case-insensitive match is erased before the append, so the new field moves to the end of
// arrival order.
void Headers::set(std::string_view name, std::string value) {
  std::erase_if(fields_, [&](const Field& field) { return equal_ignoring_ascii_case(field.name, name); });
  add(std::string(name), std::move(value));
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const Field& field : fields_) {
    if (equal_ignoring_ascii_case(field.name, name)) return field.value;
  }
  return std::nullopt;
}

Response json_response(unsigned status, std::string body) {
  Response response{.status = status, .body = std::move(body)};
  response.headers.add("content-type", "application/json");
  return response;
}

Response text_response(unsigned status, std::string text) {
  Response response{.status = status, .body = std::move(text)};
  response.headers.add("content-type", "text/plain; charset=utf-8");
  return response;
}

std::string_view target_path(std::string_view target) {
  if (!target.starts_with('/')) {
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return target.substr(0, target.find('?'));
    const auto path_start = target.find_first_of("/?", scheme_end + 3);
    if (path_start == std::string_view::npos || target[path_start] == '?') return "/";
    target.remove_prefix(path_start);
  }
  return target.substr(0, target.find('?'));
}

}  // namespace portwright
