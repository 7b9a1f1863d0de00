/*
 * Decides for each connection whether the peer opens with the HTTP/2 connection preface or speaks
 * HTTP/1. It reads only enough bytes to compare them with the preface, then hands the socket and
 * every byte already read to the matching session.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string_view>

#include "server/sessions.hpp"

namespace portwright {

namespace asio = boost::asio;

namespace {

constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::string_view received_text(const boost::beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const Router> router) {
  boost::beast::flat_buffer received;
  // Read until the bytes either complete the HTTP/2 preface or stop matching it.
  while (received.size() < http2_preface.size() && http2_preface.starts_with(received_text(received))) {
    auto [error, count] =
        co_await socket.async_read_some(received.prepare(4096), asio::as_tuple(asio::use_awaitable));
    // A read error or a closed peer before the choice is made ends the connection silently.
    if (error) co_return;
    received.commit(count);
  }
  // Bytes that stop matching early, such as "GET /", end the loop at once and go on to HTTP/1
  // intact.
  if (received_text(received).starts_with(http2_preface)) {
    co_await serve_http2(std::move(socket), std::move(received), std::move(router));
  } else {
    co_await serve_http1(std::move(socket), std::move(received), std::move(router));
  }
}

}  // namespace portwright
