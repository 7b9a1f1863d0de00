#pragma once

// Blocking work (file-system calls) runs on a pool of its own while the calling task waits
// without holding a runtime worker.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <type_traits>
#include <utility>

namespace portwright {

boost::asio::thread_pool& blocking_pool();

// Runs `work` on the blocking pool and resumes the caller on its own executor with the result.
// The work travels as a plain pointer, so no closure passes through a coroutine's parameters.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Work work) {
  using Value = std::invoke_result_t<Work&>;
  namespace asio = boost::asio;
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Value)>(
      [](auto handler, Work* released) {
        asio::post(blocking_pool(), [handler = std::move(handler), owned = std::unique_ptr<Work>(released)]() mutable {
          auto resume_on = asio::get_associated_executor(handler);
          asio::post(resume_on, [handler = std::move(handler), value = (*owned)()]() mutable {
            std::move(handler)(std::move(value));
          });
        });
      },
      asio::use_awaitable, std::make_unique<Work>(std::move(work)).release());
}

}  // namespace portwright
