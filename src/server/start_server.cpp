/*
 * Starts the HTTP front end by building one shared router over a fresh AppState and progress
 * registry. It then tries each port from FIRST_PORT to LAST_PORT in order. bind_listener opens,
 * prepares, binds and listens, and any failing step marks the port as unavailable. That failure's
 * text is logged and kept as a BindAttempt. The first port that binds is logged with the
 * configuration and handed to serve until cancellation. If every port fails, the collected
 * attempts become a fatal error.
 */
#include "server/start_server.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/this_coro.hpp>
#include <vector>

#include "log/log.hpp"
#include "platform/platform.hpp"
#include "server/error_text.hpp"
#include "server/constants.hpp"

namespace portwright {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// One failed port and its error text, kept for the final fatal message.
struct BindAttempt {
  std::uint16_t port;
  std::string error;
};

// A port held by any other listener counts as taken.
Result<tcp::acceptor> bind_listener(const asio::any_io_executor& executor, std::uint16_t port) {
  tcp::acceptor listener(executor);
  const tcp::endpoint endpoint(asio::ip::make_address_v4(BIND_HOST), port);
  boost::system::error_code error;
  listener.open(endpoint.protocol(), error);
  if (error) return fail(error_text(error));
  // Runs between open and bind, so the option applies to this bind. Its failure abandons the port
  // just like a bind error.
  if (auto allowed = platform::allow_bind_over_time_wait(static_cast<std::uintptr_t>(listener.native_handle())); !allowed) {
    return allowed.error();
  }
  listener.bind(endpoint, error);
  // listen runs only after a successful bind, with a backlog of 128. Either failure ends in the
  // same fail.
  if (!error) listener.listen(128, error);
  if (error) return fail(error_text(error));
  return listener;
}

std::string fatal_message(const std::vector<BindAttempt>& attempts) {
  std::vector<std::string> entries;
  // Each entry reads "<port> (<error>)", and the entries are joined with ", " inside the brackets.
  for (const auto& attempt : attempts) entries.push_back(fmt::format("{} ({})", attempt.port, attempt.error));
  return fmt::format("FATAL: All ports in range {}-{} are occupied. Attempted ports: [{}]. Service cannot start.",
                     FIRST_PORT, LAST_PORT, fmt::join(entries, ", "));
}

}  // namespace

asio::awaitable<Result<void>> start_server(std::vector<asio::io_context*> loops) {
  // Cancellation arrives as operation_aborted from the awaited operation, never as an exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  const std::vector<std::string> origins(ALLOWED_ORIGINS.begin(), ALLOWED_ORIGINS.end());
  log::emit(log::Level::info, log::target::server, "Starting vantrelai-portwright");
  // The router is built once, before any bind, and moved into serve on success.
  auto router = build_router(std::make_shared<AppState>(AppState{std::make_shared<ProgressRegistry>()}), origins);

  const auto executor = co_await asio::this_coro::executor;
  std::vector<BindAttempt> attempts;
  // The counter is 32-bit so that port <= LAST_PORT still ends when LAST_PORT is 65535. A 16-bit
  // counter would wrap to 0 and loop forever.
  for (std::uint32_t port = FIRST_PORT; port <= LAST_PORT; ++port) {
    const std::string address = fmt::format("{}:{}", BIND_HOST, port);
    log::emit_formatted(log::Level::debug, log::target::server, "Attempting to bind to {}", address);
    auto listener = bind_listener(executor, static_cast<std::uint16_t>(port));
    if (!listener) {
      log::emit_formatted(log::Level::warn, log::target::server, "Port {} unavailable: {}", port,
                          listener.error().text);
      attempts.push_back({static_cast<std::uint16_t>(port), listener.error().text});
      continue;
    }
    log::emit_formatted(log::Level::info, log::target::server, "Successfully bound to {}", address);
    const std::string origin_list = fmt::format("{}", origins);  // ["a", "b"]: the debug form of a list
    log::emit(log::Level::info, log::target::server, "Configuration",
              {log::display("VERSION", VERSION), log::display("bind_address", address),
               log::debug("allowed_origins", origin_list)});
    // serve returns only when cancelled. The router and loops are moved because the function
    // returns right after.
    co_await serve(std::move(*listener), std::move(router), std::move(loops));
    co_return Result<void>{};
  }

  // Reached only when every port in the range failed.
  std::string message = fatal_message(attempts);
  log::emit(log::Level::error, log::target::server, message);
  co_return fail(std::move(message));
}

}  // namespace portwright
