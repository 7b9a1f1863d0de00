#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "model/progress_registry.hpp"

namespace portwright {

// Posts the local file at `file_path` to `url` as a browser form would, with the signed fields
// of `body` (a BodyFields text) before it, recording progress under `id` after every chunk.
boost::asio::awaitable<Result<void>> upload(std::string id, std::string file_path, std::string url, std::string body,
                                            std::shared_ptr<ProgressRegistry> registry);

}  // namespace portwright
