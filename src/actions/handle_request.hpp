#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "model/request_body.hpp"
#include "server/app_state.hpp"
#include "server/http_message.hpp"

namespace portwright {

// The action route: checks the sender and the bearer token, then runs the transfer and answers
// when it has ended.
boost::asio::awaitable<Response> handle_request(std::shared_ptr<AppState> state, const Headers& headers,
                                                RequestBody payload);

}  // namespace portwright
