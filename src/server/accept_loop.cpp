#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "log/log.hpp"
#include "server/error_text.hpp"
#include "server/sessions.hpp"
#include "server/start_server.hpp"

namespace portwright {

namespace asio = boost::asio;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A connection that died between arriving and being accepted is the peer's business.
bool is_lost_connection(const boost::system::error_code& error) {
  return error == asio::error::connection_refused || error == asio::error::connection_reset ||
         error == asio::error::connection_aborted;
}

}  // namespace

asio::awaitable<void> serve(asio::ip::tcp::acceptor listener, std::shared_ptr<const Router> router,
                            std::vector<asio::io_context*> loops) {
  // Made up front: a timer made while descriptors run out could fail itself.
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // A connection stays on its loop for life: its session, handlers and transfers' answers.
  std::size_t next_loop = 0;
  for (;;) {
    auto& loop = *loops[next_loop];
    next_loop = (next_loop + 1) % loops.size();
    auto [error, socket] = co_await listener.async_accept(loop, use_tuple);
    // A cancellation may also land between an accept and the next wait.
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (error == asio::error::operation_aborted || cancellation.cancelled() != asio::cancellation_type::none) {
      co_return;
    }
    if (is_lost_connection(error)) continue;
    if (error) {
      log::emit_formatted(log::Level::error, log::target::http, "accept error: {}", error_text(error));
      pause.expires_after(std::chrono::seconds(1));
      auto [wait_error] = co_await pause.async_wait(use_tuple);
      if (wait_error) co_return;
      continue;
    }
    auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor, serve_connection(std::move(socket), router), asio::detached);
  }
}

}  // namespace portwright
