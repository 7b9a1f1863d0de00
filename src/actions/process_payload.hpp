#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "model/request_body.hpp"
#include "server/app_state.hpp"

namespace portwright {

// Logs the request and runs the action its code names, to the end.
boost::asio::awaitable<Result<void>> process_payload(const RequestBody& payload, const std::string& token,
                                                     std::shared_ptr<AppState> state);

}  // namespace portwright
