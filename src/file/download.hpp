#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "model/progress_registry.hpp"

namespace portwright {

// Fetches `url` (on the maker's domains only) into `path`, sending the caller's bearer token and
// recording progress under `id` after every chunk.
boost::asio::awaitable<Result<void>> download(std::string id, std::string url, std::string path, std::string token,
                                              std::shared_ptr<ProgressRegistry> registry);

}  // namespace portwright
