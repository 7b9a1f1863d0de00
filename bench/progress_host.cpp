// The real router and sessions on 127.0.0.1:PORT, with a registry that already holds RECORDS
// records (ids bench-0 .. bench-<RECORDS-1>), so /progress can be measured on a full registry
// without running a million transfers first.
// Usage: progress_host PORT RECORDS. Prints "listening on 127.0.0.1:PORT" once ready; serves
// until SIGINT or SIGTERM.

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <csignal>
#include <cstdio>
#include <string>

#include "main/runtime.hpp"
#include "server/constants.hpp"
#include "server/start_server.hpp"

namespace asio = boost::asio;
using namespace portwright;

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: {} PORT RECORDS\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<asio::ip::port_type>(std::stoul(argv[1]));
  const unsigned long records = std::stoul(argv[2]);

  // Blocked before any thread starts, so that only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto registry = std::make_shared<ProgressRegistry>();
  for (unsigned long i = 0; i < records; ++i) (void)registry->set_progress(fmt::format("bench-{}", i), 1000, 500);
  auto router = build_router(std::make_shared<AppState>(AppState{std::move(registry)}),
                             {ALLOWED_ORIGINS.begin(), ALLOWED_ORIGINS.end()});

  auto runtime = Runtime::create();
  if (!runtime) {
    fmt::print(stderr, "{}\n", runtime.error().text);
    return 1;
  }
  const auto loops = (*runtime)->loops();
  asio::ip::tcp::acceptor listener(*loops.front(), {asio::ip::make_address_v4("127.0.0.1"), port});
  asio::co_spawn(*loops.front(), serve(std::move(listener), std::move(router), loops), asio::detached);
  fmt::print("listening on 127.0.0.1:{}\n", port);
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
