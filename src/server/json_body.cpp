/*
 * Checks a request's content type and body state before a JSON route's body reader runs. The
 * content type passes when its type/subtype essence and every ';'-separated parameter are tokens,
 * and when it names application/json or an application subtype ending in "+json". refuse_body then
 * turns a bad type or an incomplete body into a plain-text refusal. It returns nothing when the
 * body may be read.
 */
#include "server/json_body.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/ascii.hpp"

namespace portwright {

namespace {

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

// Returns an empty view when the text is all spaces and tabs.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// name=value with a token name and a token or quoted-string value.
bool is_parameter(std::string_view parameter) {
  const auto equals = parameter.find('=');
  if (equals == std::string_view::npos || !is_token(parameter.substr(0, equals))) return false;
  const auto value = parameter.substr(equals + 1);
  // Any value of two or more bytes between double quotes passes. Other values must be tokens.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return true;
  return is_token(value);
}

}  // namespace

// Example: "Application/LD+JSON; charset=utf-8" has a token type and subtype and a valid
// parameter, and "ld+json" ends with "+json", so it passes. A trailing ';' leaves an empty rest
// and passes, but ";;" yields an empty parameter and fails.
bool is_json_content_type(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  const auto essence = trim(content_type.substr(0, semicolon));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const auto type = essence.substr(0, slash);
  const auto subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return false;
  for (auto rest = semicolon == std::string_view::npos ? std::string_view{} : content_type.substr(semicolon + 1);
       !rest.empty();) {
    const auto next = rest.find(';');
    if (!is_parameter(trim(rest.substr(0, next)))) return false;
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
  }
  const std::string subtype_lower = ascii_lowercase(subtype);
  return equal_ignoring_ascii_case(type, "application") && (subtype_lower == "json" || subtype_lower.ends_with("+json"));
}

std::optional<Response> refuse_body(const Request& request) {
  // The content type is checked first, so an oversized body without a JSON type gets 415, not 413.
  const auto content_type = request.headers.find("content-type");
  if (!content_type || !is_json_content_type(*content_type)) {
    return text_response(415, "Expected request with `Content-Type: application/json`");
  }
  switch (request.body_state) {
    case BodyState::complete:
      return std::nullopt;
    case BodyState::too_large:
      return text_response(413, "Failed to buffer the request body: length limit exceeded");
    case BodyState::failed:
      return text_response(400, "Failed to buffer the request body: " + request.body_error);
  }
  // Reached only for a body_state outside the three named values.
  return std::nullopt;
}

}  // namespace portwright
