/*
 * Guards the action route before any transfer starts: the sender check comes first (403), then the
 * bearer token (401), and only then process_payload, whose failure text becomes a 417. Success
 * answers 200 only after the transfer has ended, so the request stays open for its whole length.
 * Because of this order, a refused sender gets 403 even without a token.
 */
#include "actions/handle_request.hpp"

#include <algorithm>
#include <optional>

#include "actions/process_payload.hpp"
#include "core/ascii.hpp"
#include "model/response_body.hpp"
#include "server/constants.hpp"

namespace portwright {

namespace {

bool is_loopback_host(std::string_view host) {
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const auto port = host.substr(colon + 1);
    if (port.empty() || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return false;
    host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || equal_ignoring_ascii_case(host, "localhost");
}

// Pages of other sites, and pages reached through a rebound DNS name, never drive a transfer.
std::optional<std::string_view> sender_refusal(const Headers& headers) {
  // A request with no Origin passes this step; a present one must match an allowed entry exactly.
  if (const auto origin = headers.find("origin");
      origin && std::ranges::find(ALLOWED_ORIGINS, *origin) == ALLOWED_ORIGINS.end()) {
    return "Request refused: origin not allowed";
  }
  // A missing Host header reads as "", which is refused.
  if (!is_loopback_host(headers.find("host").value_or(""))) return "Request refused: host not allowed";
  return std::nullopt;
}

// The token of an "Authorization: Bearer …" header of visible ASCII; nullopt when there is none.
std::optional<std::string> bearer_token(const Headers& headers) {
  const auto value = headers.find("authorization");
  if (!value) return std::nullopt;
  // Tabs and visible ASCII only; "Bearer " must match in case with one space, and "Bearer " alone
  // yields an empty token that still counts as present.
  const bool readable = std::ranges::all_of(*value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
  });
  constexpr std::string_view prefix = "Bearer ";
  if (!readable || !value->starts_with(prefix)) return std::nullopt;
  return std::string(value->substr(prefix.size()));
}

}  // namespace

boost::asio::awaitable<Response> handle_request(std::shared_ptr<AppState> state, const Headers& headers,
                                                RequestBody payload) {
  if (const auto refusal = sender_refusal(headers)) co_return json_response(403, error_json(*refusal));
  const auto token = bearer_token(headers);
  if (!token) co_return json_response(401, error_json("Missing or invalid authorization header"));
  const auto outcome = co_await process_payload(payload, *token, state);
  if (!outcome) co_return json_response(417, error_json(outcome.error().text));
  co_return json_response(200, result_json("", true));
}

}  // namespace portwright
