#pragma once

#include <memory>

#include "server/app_state.hpp"
#include "server/http_message.hpp"

namespace portwright {

// The liveness route: the service version as {"version":"..."}.
Response echo(std::shared_ptr<AppState> state);

}  // namespace portwright
