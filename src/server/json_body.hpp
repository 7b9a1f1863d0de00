#pragma once

// Takes a POST route's JSON body apart before its handler runs, or says why it cannot.

#include <optional>
#include <string_view>
#include <variant>

#include "model/request_body.hpp"
#include "server/http_message.hpp"

namespace portwright {

// application/json, with or without parameters, or any application/…+json.
bool is_json_content_type(std::string_view content_type);

// 415 without a JSON content type, then 413 or 400 when the body did not arrive whole.
std::optional<Response> refuse_body(const Request& request);

template <class Body>
std::variant<Body, Response> read_json_body(const Request& request, BodyRead<Body> (*reader)(std::string_view)) {
  if (auto refused = refuse_body(request)) return std::move(*refused);
  auto read = reader(request.body);
  if (auto* rejection = std::get_if<BodyRejection>(&read)) return text_response(rejection->status, std::move(rejection->text));
  return std::get<Body>(std::move(read));
}

}  // namespace portwright
