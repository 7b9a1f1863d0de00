#include "main/server_task.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <exception>

#include "server/start_server.hpp"

namespace portwright {

namespace asio = boost::asio;

// Shared with the task's completion handler, so the signal outlives the handle if need be.
struct ServerTask::State {
  explicit State(asio::io_context& loop) : loop(loop.get_executor()) {}

  asio::io_context::executor_type loop;  // one thread runs it: the task and its cancellation never overlap
  asio::cancellation_signal cancel;
  std::atomic<bool> finished{false};
};

ServerTask::ServerTask(Runtime& runtime) : state_(std::make_shared<State>(*runtime.loops().front())) {
  asio::co_spawn(state_->loop, start_server(runtime.loops()),
                 asio::bind_cancellation_slot(
                     state_->cancel.slot(), [state = state_](std::exception_ptr exception, Result<void> outcome) {
                       // A task that ends abnormally reports why on standard error, like any other.
                       if (exception) {
                         try {
                           std::rethrow_exception(exception);
                         } catch (const std::exception& error) {
                           fmt::print(stderr, "server task failed: {}\n", error.what());
                         } catch (...) {
                           fmt::print(stderr, "server task failed\n");
                         }
                       } else if (!outcome) {
                         fmt::print(stderr, "server task failed: {}\n", outcome.error().text);
                       }
                       state->finished = true;
                     }));
}

bool ServerTask::finished() const { return state_->finished; }

void ServerTask::cancel() {
  asio::post(state_->loop, [state = state_] { state->cancel.emit(asio::cancellation_type::terminal); });
}

}  // namespace portwright
