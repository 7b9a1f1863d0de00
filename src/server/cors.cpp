/*
 * Builds the preflight reply and adds cross-origin headers to every outgoing answer.
 */
#include "server/cors.hpp"

#include <algorithm>

namespace portwright {

namespace {

constexpr std::string_view vary_value = "origin, access-control-request-method, access-control-request-headers";

}  // namespace

Response Cors::preflight() {
  Response response;
  response.headers.add("access-control-allow-methods", "GET,POST");
  response.headers.add("access-control-allow-headers", "*");
  return response;
}

void Cors::decorate(const Request& request, Response& response) const {
  // Vary is appended to rather than replaced, so a handler's own Vary survives. It always names
  // origin, since the allow-origin header depends on it.
  const auto present_vary = response.headers.find("vary");
  response.headers.set("vary", present_vary ? std::string(*present_vary) + ", " + std::string(vary_value)
                                            : std::string(vary_value));

  const auto origin = request.headers.find("origin");
  // Only an exact match from the list is echoed back. Any other origin, or none, gets no
  // allow-origin header.
  if (origin && std::ranges::find(allowed_origins_, *origin) != allowed_origins_.end()) {
    response.headers.set("access-control-allow-origin", std::string(*origin));
  }
}

}  // namespace portwright
