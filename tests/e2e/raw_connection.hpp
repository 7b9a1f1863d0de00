#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace portwright::testing {

// A bare TCP connection to 127.0.0.1, for exchanges that an HTTP client library would smooth over.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes);
  // Closes the sending side, so the peer sees the end of the request bytes.
  void finish_sending();
  // Reads until the peer closes, `enough` says the reply is whole, or 5 s pass without a byte.
  std::string receive(bool (*enough)(const std::string&) = nullptr);
  // Sends GET /echo and reads the answer up to the end of its 19-byte body.
  std::string echo();

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace portwright::testing
