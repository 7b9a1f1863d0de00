#pragma once

#include <memory>

#include "model/request_body.hpp"
#include "server/app_state.hpp"
#include "server/http_message.hpp"

namespace portwright {

// The progress of one transfer by its id; always 200, Unknown when nothing can be told.
Response handle_progress(std::shared_ptr<AppState> state, const ProgressRequestBody& payload);

}  // namespace portwright
