// Raw HTTP/2 frames after the connection preface: the session ends, and what it sends back is a
// series of whole frames of the kinds a server sends, opening with its SETTINGS, with requests
// answered only on client-initiated streams.

#include <cstdint>
#include <string>

#include "check.hpp"
#include "loopback_exchange.hpp"

namespace {

using portwright::fuzz::require;

constexpr std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t frame_header_size = 9;

enum FrameType : std::uint8_t { data_frame = 0, headers_frame = 1, settings_frame = 4, continuation_frame = 9 };
constexpr std::uint8_t ack_flag = 0x1;

struct Frame {
  std::uint32_t length;
  std::uint8_t type;
  std::uint8_t flags;
  std::uint32_t stream_id;
};

Frame frame_at(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  return {byte(0) << 16 | byte(1) << 8 | byte(2), static_cast<std::uint8_t>(byte(3)), static_cast<std::uint8_t>(byte(4)),
          (byte(5) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8)) & 0x7fffffff};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string output =
      portwright::fuzz::exchange(std::string(preface) + std::string(portwright::fuzz::text_of(data, size)));

  std::string_view rest = output;
  for (bool first = true; !rest.empty(); first = false) {
    require(rest.size() >= frame_header_size, "the service sends whole frame headers");
    const Frame frame = frame_at(rest);
    require(rest.size() - frame_header_size >= frame.length, "the service sends whole frames");
    require(frame.type <= continuation_frame, "the service sends only the frame types HTTP/2 defines");
    require(!first || (frame.type == settings_frame && frame.stream_id == 0 && !(frame.flags & ack_flag)),
            "the service opens with its SETTINGS");
    if (frame.type == headers_frame || frame.type == data_frame) {
      require(frame.stream_id % 2 == 1, "answers go on client-initiated streams");
    }
    rest.remove_prefix(frame_header_size + frame.length);
  }
  return 0;
}
