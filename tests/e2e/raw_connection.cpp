/*
 * Wraps one client socket to 127.0.0.1. Sends are blocking, and a receive stops on close, on
 * error, after 5 s of silence, or when a caller's test says the reply is complete.
 */
#include "raw_connection.hpp"

#include "loopback.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace portwright::testing {

RawConnection::RawConnection(std::uint16_t port) : fd_(connect_to_loopback(port)) {
  connected_ = fd_ >= 0;
  timeval limit{5, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

RawConnection::~RawConnection() { close(fd_); }

bool RawConnection::send(std::string_view bytes) {
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void RawConnection::finish_sending() { shutdown(fd_, SHUT_WR); }

std::string RawConnection::receive(bool (*enough)(const std::string&)) {
  std::string reply;
  char chunk[4096];
  // enough is checked before each read, so a reply it already accepts ends the loop without
  // another recv.
  while (!enough || !enough(reply)) {
    const ssize_t count = recv(fd_, chunk, sizeof chunk, 0);
    if (count <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(count));
  }
  return reply;
}

std::string RawConnection::echo() {
  if (!send("GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return "";
  return receive([](const std::string& reply) {
    const auto header_end = reply.find("\r\n\r\n");
    // The reply is complete once the end of the header block is found and the 19 body bytes after
    // its four-byte terminator have arrived.
    return header_end != std::string::npos && reply.size() >= header_end + 4 + 19;
  });
}

}  // namespace portwright::testing
