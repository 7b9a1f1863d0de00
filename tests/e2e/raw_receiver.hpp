#pragma once

// An upload target on loopback that keeps the raw bytes of the one request it accepts, for checks
// that a real storage server would not let a test make.

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace portwright::testing {

class RawReceiver {
 public:
  // Runs on the receiver's thread once the head and `after_body_bytes` of the body have arrived,
  // before anything more is read: the sender then cannot have got far past that point.
  struct Pause {
    std::uint64_t after_body_bytes;
    std::function<void()> action;
  };

  // Listens at once; answers the request, when its announced body is in, with 204.
  explicit RawReceiver(std::optional<Pause> pause = std::nullopt);
  ~RawReceiver();  // waits for the receiving thread, which gives up after 30 s without a request
  RawReceiver(const RawReceiver&) = delete;
  RawReceiver& operator=(const RawReceiver&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
  // The request's bytes as they came (head and body), once the exchange has ended; call once.
  std::string request();

 private:
  std::string receive();

  int fd_;
  std::uint16_t port_ = 0;
  std::optional<Pause> pause_;
  std::future<std::string> received_;
};

// The body of a raw request (after its head), and its announced Content-Length.
struct RawRequest {
  std::string head;
  std::string body;
  std::optional<std::uint64_t> content_length;
};
RawRequest split_request(const std::string& bytes);

}  // namespace portwright::testing
