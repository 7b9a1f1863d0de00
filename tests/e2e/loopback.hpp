#pragma once

// Plain sockets on 127.0.0.1 for the tests' own servers and clients.

#include <cstdint>
#include <optional>

namespace portwright::testing {

struct LoopbackListener {
  int fd;
  std::uint16_t port;
};

// Listens on 127.0.0.1:`port` (0: a free port the system picks), throwing when it cannot. Old
// connections in TIME_WAIT do not stop it. `receive_buffer` is set before listening, so that
// accepted connections keep it.
LoopbackListener listen_on_loopback(std::uint16_t port, int backlog, std::optional<int> receive_buffer = {});

// A socket connected to 127.0.0.1:`port`, or -1 when nothing accepts there.
int connect_to_loopback(std::uint16_t port);

}  // namespace portwright::testing
