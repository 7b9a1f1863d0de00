#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace portwright {

// The asynchronous runtime: one worker thread per logical processor running one I/O context.
// Going away stops every task still on it and waits for the workers.
class Runtime {
 public:
  static Result<std::unique_ptr<Runtime>> create();
  ~Runtime();

  boost::asio::io_context& context() { return context_; }

 private:
  explicit Runtime(unsigned workers);

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  std::vector<std::jthread> workers_;
};

}  // namespace portwright
