#include "loopback_exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <chrono>
#include <exception>

#include "check.hpp"
#include "server/constants.hpp"
#include "server/sessions.hpp"

namespace portwright::fuzz {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Far beyond what one small input takes; a session still running then waits for something that
// will not come.
constexpr auto session_bound = std::chrono::seconds(5);

// Made once per process: the listener, and the router with its registry as the server has them.
struct Loopback {
  asio::io_context context;
  tcp::acceptor listener{context, {asio::ip::address_v4::loopback(), 0}};
  std::shared_ptr<const Router> router = build_router(
      std::make_shared<AppState>(AppState{std::make_shared<ProgressRegistry>()}),
      {ALLOWED_ORIGINS.begin(), ALLOWED_ORIGINS.end()});
};

asio::awaitable<void> send_and_collect(tcp::socket& peer, std::string_view input, std::string& received) {
  // The service may close before reading everything; what it sent is still collected.
  co_await asio::async_write(peer, asio::buffer(input), use_tuple);
  boost::system::error_code ignored;
  peer.shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 16 * 1024> chunk;
  for (;;) {
    auto [error, count] = co_await peer.async_read_some(asio::buffer(chunk), use_tuple);
    received.append(chunk.data(), count);
    if (error) break;
  }
}

void must_not_throw(std::exception_ptr failure) { require(!failure, "the session ends without an exception"); }

}  // namespace

std::string exchange(std::string_view input) {
  static Loopback loopback;
  auto& context = loopback.context;
  tcp::socket peer(context);
  peer.connect(loopback.listener.local_endpoint());
  tcp::socket served = loopback.listener.accept(context);

  std::string received;
  asio::co_spawn(served.get_executor(), serve_connection(std::move(served), loopback.router), must_not_throw);
  asio::co_spawn(context, send_and_collect(peer, input, received), must_not_throw);
  context.restart();
  context.run_for(session_bound);
  require(context.stopped(), "the session ends once the peer has sent everything and stopped sending");
  // A reset instead of an orderly close: thousands of runs leave no connections waiting to expire.
  peer.set_option(tcp::socket::linger(true, 0));
  peer.close();
  return received;
}

}  // namespace portwright::fuzz
