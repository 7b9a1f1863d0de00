// The session targets link this definition ahead of the library, so the library's process_payload
// (which downloads and uploads for real) is never pulled in: fuzz input must not reach the network
// or the file system. A second definition would fail the link, not pass silently.

#include "actions/process_payload.hpp"

namespace portwright {

boost::asio::awaitable<Result<void>> process_payload(const RequestBody&, const std::string&, std::shared_ptr<AppState>) {
  co_return fail("transfers are not run under fuzzing");
}

}  // namespace portwright
