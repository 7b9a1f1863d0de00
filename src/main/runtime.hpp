#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace portwright {

// The asynchronous runtime: one event loop per logical processor, each run by a worker thread of
// its own, so that no two threads share a loop's queue or lock. Going away stops every task still
// on it and waits for the workers.
class Runtime {
 public:
  static Result<std::unique_ptr<Runtime>> create();
  ~Runtime();

  // Every loop, in a fixed order; the server task runs on the first.
  std::vector<boost::asio::io_context*> loops() const;

 private:
  Runtime() = default;

  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<std::jthread> workers_;
};

}  // namespace portwright
