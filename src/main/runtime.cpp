/*
 * Builds one single-threaded io_context per hardware thread, at least one when the count is
 * unknown, and starts a jthread that runs each.
 */
#include "main/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <system_error>

namespace portwright {

namespace asio = boost::asio;

Result<std::unique_ptr<Runtime>> Runtime::create() {
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> runtime(new Runtime);
  // A concurrency hint of 1 tells the loop that only its own thread runs it.
  for (unsigned i = 0; i < workers; ++i) runtime->loops_.push_back(std::make_unique<asio::io_context>(1));
  try {
    for (auto& loop : runtime->loops_) {
      runtime->workers_.emplace_back([&loop = *loop] {
        // Without the guard, run() would return as soon as the loop's queue was empty, ending the
        // worker before any work arrived.
        const auto keep_running = asio::make_work_guard(loop);
        loop.run();
      });
    }
  } catch (const std::system_error& error) {
    // Any workers already started are stopped and joined by the destructor as the half-built
    // runtime goes away.
    return fail(error.what());
  }
  return runtime;
}

Runtime::~Runtime() {
  for (auto& loop : loops_) loop->stop();
  workers_.clear();  // joins
}

std::vector<asio::io_context*> Runtime::loops() const {
  std::vector<asio::io_context*> loops;
  for (const auto& loop : loops_) loops.push_back(loop.get());
  return loops;
}

}  // namespace portwright
