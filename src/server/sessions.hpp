#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <memory>

#include "server/router.hpp"

namespace portwright {

// Serves one accepted connection on its socket's executor, which runs on one thread: HTTP/2 when
// it opens with the connection preface, else HTTP/1.1.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Router> router);

// The two protocols; `received` holds the bytes already read from the socket.
boost::asio::awaitable<void> serve_http1(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer received,
                                         std::shared_ptr<const Router> router);
boost::asio::awaitable<void> serve_http2(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer received,
                                         std::shared_ptr<const Router> router);

}  // namespace portwright
