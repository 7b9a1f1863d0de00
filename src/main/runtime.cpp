#include "main/runtime.hpp"

#include <system_error>

namespace portwright {

Runtime::Runtime(unsigned workers)
    : context_(static_cast<int>(workers)), keep_running_(boost::asio::make_work_guard(context_)) {}

Result<std::unique_ptr<Runtime>> Runtime::create() {
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> runtime(new Runtime(workers));
  try {
    for (unsigned i = 0; i < workers; ++i) runtime->workers_.emplace_back([&context = runtime->context_] { context.run(); });
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return runtime;
}

Runtime::~Runtime() {
  context_.stop();
  workers_.clear();  // joins
}

}  // namespace portwright
