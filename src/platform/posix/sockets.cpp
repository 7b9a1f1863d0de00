#include <sys/socket.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace portwright::platform {

// On POSIX, SO_REUSEADDR only waives the TIME_WAIT rule; it never lets two listeners share a port.
Result<void> allow_bind_over_time_wait(std::uintptr_t native_socket) {
  const int on = 1;
  if (setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace portwright::platform
