/*
 * Answers each request from a fixed table of paths. Each entry holds its accepted methods, its
 * handler, and whether it may wait on a transfer. handle sends OPTIONS to the CORS preflight and
 * everything else through route, then lets Cors decorate whatever came back. JSON routes parse
 * their body through read_json_body and pass a refusal response on unchanged. may_wait consults
 * the same table, so only an accepted method on a waiting path counts.
 */
#include "server/router.hpp"

#include <algorithm>
#include <array>

#include "actions/handle_progress.hpp"
#include "actions/handle_request.hpp"
#include "server/echo.hpp"
#include "server/json_body.hpp"

namespace portwright {

namespace asio = boost::asio;

namespace {

Response empty_reply(unsigned status) {
  Response response;
  response.status = status;
  return response;
}

asio::awaitable<Response> echo_route(const Request&, std::shared_ptr<AppState> state) { co_return echo(std::move(state)); }

asio::awaitable<Response> request_route(const Request& request, std::shared_ptr<AppState> state) {
  auto payload = read_json_body(request, read_request_body);
  // A refusal from the content-type check or the body reader becomes the reply, and the handler
  // never runs.
  if (auto* refused = std::get_if<Response>(&payload)) co_return std::move(*refused);
  co_return co_await handle_request(std::move(state), request.headers, std::get<RequestBody>(std::move(payload)));
}

asio::awaitable<Response> progress_route(const Request& request, std::shared_ptr<AppState> state) {
  auto payload = read_json_body(request, read_progress_request_body);
  if (auto* refused = std::get_if<Response>(&payload)) co_return std::move(*refused);
  // handle_progress returns its Response directly, without being awaited.
  co_return handle_progress(std::move(state), std::get<ProgressRequestBody>(payload));
}

struct Route {
  std::string_view path;
  std::string_view allow;  // the accepted methods, as the Allow header lists them
  asio::awaitable<Response> (*handler)(const Request&, std::shared_ptr<AppState>);
  bool waits;  // on a transfer, for as long as it takes
};

constexpr std::array routes = {
    Route{"/echo", "GET,HEAD", echo_route, false},
    Route{"/request", "POST", request_route, true},
    Route{"/progress", "POST", progress_route, false},
};

// Exact, case-sensitive match against each comma-separated entry. "GET,HEAD" accepts "HEAD" but
// not "get" or "GET,HEAD".
bool accepts(const Route& route, std::string_view method) {
  for (std::string_view rest = route.allow; !rest.empty();) {
    const auto comma = rest.find(',');
    if (rest.substr(0, comma) == method) return true;
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return false;
}

}  // namespace

asio::awaitable<Response> Router::handle(Request request) const {
  // Kept out of a conditional expression: g++ 12 miscompiles co_await inside one.
  Response response;
  // An OPTIONS request on any path, even one not in the table, gets the preflight answer.
  if (request.method == "OPTIONS") {
    response = Cors::preflight();
  } else {
    response = co_await route(request);
  }
  // Runs for every reply, including preflights, 404 and 405.
  cors_.decorate(request, response);
  co_return response;
}

bool Router::may_wait(const Request& request) const {
  const auto found = std::ranges::find(routes, request.path, &Route::path);
  // With this table, only POST /request gives true.
  return found != routes.end() && found->waits && accepts(*found, request.method);
}

asio::awaitable<Response> Router::route(const Request& request) const {
  for (const Route& route : routes) {
    if (route.path != request.path) continue;
    // A known path with the wrong method gets an empty 405 whose allow header repeats the route's
    // list.
    if (!accepts(route, request.method)) {
      Response response = empty_reply(405);
      response.headers.add("allow", std::string(route.allow));
      co_return response;
    }
    co_return co_await route.handler(request, state_);
  }
  co_return empty_reply(404);
}

std::shared_ptr<const Router> build_router(std::shared_ptr<AppState> state, std::vector<std::string> origins) {
  return std::make_shared<const Router>(std::move(state), Cors(std::move(origins)));
}

}  // namespace portwright
