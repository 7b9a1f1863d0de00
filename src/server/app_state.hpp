#pragma once

namespace portwright {

// State shared by every handler for the life of the server; read-only once built.
struct AppState {};

}  // namespace portwright
