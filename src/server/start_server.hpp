#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <vector>

#include "core/result.hpp"
#include "server/router.hpp"

namespace portwright {

// The whole life of the HTTP front end: binds the first free port of the range and serves on
// `loops` until the task running it is cancelled. Ends with an Error only when no port could be bound.
boost::asio::awaitable<Result<void>> start_server(std::vector<boost::asio::io_context*> loops);

// Accepts connections for ever, each served in a task of its own on the next of `loops` in turn;
// returns only when cancelled.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor listener, std::shared_ptr<const Router> router,
                                   std::vector<boost::asio::io_context*> loops);

}  // namespace portwright
