#pragma once

#include <memory>

#include "model/progress_registry.hpp"

namespace portwright {

// State shared by every handler for the life of the server.
struct AppState {
  std::shared_ptr<ProgressRegistry> registry;
};

}  // namespace portwright
