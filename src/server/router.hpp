#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "server/app_state.hpp"
#include "server/cors.hpp"
#include "server/http_message.hpp"

namespace portwright {

// Maps every request to its answer: the CORS layer first, then the route table. Immutable and
// shared by all connections.
class Router {
 public:
  Router(std::shared_ptr<AppState> state, Cors cors) : state_(std::move(state)), cors_(std::move(cors)) {}

  boost::asio::awaitable<Response> handle(Request request) const;

  // Whether answering `request` may wait on a transfer, for as long as it takes: only then is it
  // worth watching for a caller who leaves meanwhile.
  bool may_wait(const Request& request) const;

 private:
  boost::asio::awaitable<Response> route(const Request& request) const;

  std::shared_ptr<AppState> state_;
  Cors cors_;
};

std::shared_ptr<const Router> build_router(std::shared_ptr<AppState> state, std::vector<std::string> origins);

}  // namespace portwright
