/*
 * Gives tests a one-shot HTTP upload target. The constructor listens on a free loopback port and
 * starts receive on another thread, and request() hands back that thread's result through a
 * future. receive accepts one connection and reads up to the end of the announced body. Part-way
 * through the body it may run a Pause action, and at the end it answers 204. split_request then
 * cuts the captured bytes into head and body for checks.
 */
#include "raw_receiver.hpp"

#include "loopback.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace portwright::testing {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The value of header `name` (lower case) in a raw head, or nothing.
std::optional<std::string> header_value(const std::string& head, const std::string& name) {
  // Only the copy is lower-cased for the search. The value is cut from the original head, which
  // has the same length, so the indices still match.
  const std::string folded = lower(head);
  const auto at = folded.find("\r\n" + name + ":");
  if (at == std::string::npos) return std::nullopt;
  const auto start = head.find_first_not_of(" \t", at + 3 + name.size());
  // The head ends without its final CRLF, so for the last header end is npos and substr takes the
  // rest of the head.
  const auto end = head.find("\r\n", at + 2);
  if (start == std::string::npos || start > end) return std::string();
  return head.substr(start, end - start);
}

constexpr std::size_t most_bytes = std::size_t{256} << 20;  // a runaway sender stops here

}  // namespace

RawRequest split_request(const std::string& bytes) {
  const auto head_end = bytes.find("\r\n\r\n");
  // Without a blank line, all the bytes count as head and the body is empty.
  if (head_end == std::string::npos) return {bytes, "", std::nullopt};
  RawRequest request{bytes.substr(0, head_end), bytes.substr(head_end + 4), std::nullopt};
  if (const auto length = header_value(request.head, "content-length")) {
    request.content_length = std::stoull(*length);
  }
  return request;
}

RawReceiver::RawReceiver(std::optional<Pause> pause) : pause_(std::move(pause)) {
  // A small window keeps what the sender can push ahead of a paused reader small too.
  const auto listener = listen_on_loopback(0, 1, pause_ ? std::optional(16 * 1024) : std::nullopt);
  fd_ = listener.fd;
  port_ = listener.port;
  received_ = std::async(std::launch::async, [this] { return receive(); });
}

RawReceiver::~RawReceiver() {
  shutdown(fd_, SHUT_RDWR);  // wakes a thread still waiting for the request
  // fd_ stays open until the thread is done with it. After request() the future is no longer
  // valid, so there is nothing left to wait for.
  if (received_.valid()) received_.wait();
  close(fd_);
}

std::string RawReceiver::request() { return received_.get(); }

std::string RawReceiver::receive() {
  pollfd waiting{fd_, POLLIN, 0};
  if (poll(&waiting, 1, 30'000) != 1 || (waiting.revents & POLLIN) == 0) return {};
  const int connection = accept(fd_, nullptr, nullptr);
  if (connection < 0) return {};
  timeval limit{10, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  std::string bytes;
  std::optional<std::size_t> body_at;
  std::size_t wanted = most_bytes;
  // Without a Pause there is no action to run, so the pause counts as done from the start.
  bool paused = !pause_;
  std::string chunk(65536, '\0');
  while (bytes.size() < wanted) {
    // Reading no more than wanted leaves any bytes past the announced body unread. Example: a head
    // ending at 100 puts the body at 104, and Content-Length 10 gives wanted 114.
    const std::size_t room = std::min(chunk.size(), wanted - bytes.size());
    const ssize_t count = recv(connection, chunk.data(), room, 0);
    if (count <= 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(count));
    if (!body_at) {
      const auto head_end = bytes.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      body_at = head_end + 4;
      const std::string head = bytes.substr(0, head_end);
      if (const auto length = header_value(head, "content-length")) {
        wanted = std::min(most_bytes, *body_at + static_cast<std::size_t>(std::stoull(*length)));
      }
      if (lower(header_value(head, "expect").value_or("")) == "100-continue") {
        const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)::send(connection, go_on.data(), go_on.size(), MSG_NOSIGNAL);
      }
    }
    if (!paused && bytes.size() - *body_at >= pause_->after_body_bytes) {
      paused = true;
      pause_->action();
    }
  }
  const std::string answer = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
  (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
  close(connection);
  return bytes;
}

}  // namespace portwright::testing
