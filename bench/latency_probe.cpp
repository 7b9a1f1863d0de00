// Polls POST /progress the way a page follows a transfer, on one keep-alive connection at a fixed
// pace, and reports the round trips: bench/run compares them at rest and while transfers run.
// Usage: latency_probe PORT ID INTERVAL_US SECONDS
// Prints: requests=N p50_us=P50 p99_us=P99 (exit status 1 on any failure or answer but 200).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A service that stops answering ends the probe instead of hanging it.
  const timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
  }
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
}

// Reads one whole answer (head and Content-Length body) and checks that it is a 200.
void read_answer(int fd, std::string& buffer) {
  buffer.clear();
  std::size_t head_end = std::string::npos;
  std::size_t total = 0;
  char chunk[4096];
  while (head_end == std::string::npos || buffer.size() < total) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error(n == 0 ? "connection closed" : std::string("recv failed: ") + std::strerror(errno));
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (head_end != std::string::npos) continue;
    head_end = buffer.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    std::string head = buffer.substr(0, head_end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t length_at = head.find("\r\ncontent-length:");
    if (head.rfind("http/1.1 200 ", 0) != 0 || length_at == std::string::npos) {
      throw std::runtime_error("unexpected answer: " + buffer.substr(0, head_end));
    }
    total = head_end + 4 + std::strtoull(head.c_str() + length_at + 17, nullptr, 10);
  }
}

long percentile(const std::vector<long>& sorted, double share) {
  const auto rank = static_cast<std::size_t>(share * static_cast<double>(sorted.size()) + 0.999999);
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PORT ID INTERVAL_US SECONDS\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string body = std::string(R"({"id":")") + argv[2] + R"("})";
  const std::chrono::microseconds interval(std::atol(argv[3]));
  const std::chrono::seconds duration(std::atol(argv[4]));
  const std::string request = "POST /progress HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  try {
    const int fd = connect_to(port);
    std::vector<long> round_trips;
    std::string buffer;
    const auto start = Clock::now();
    const auto end = start + duration;
    // Sends on the schedule; a late round trip delays the next send rather than bunching them.
    for (auto next = start; next < end; next = std::max(next + interval, Clock::now())) {
      std::this_thread::sleep_until(next);
      const auto sent = Clock::now();
      send_all(fd, request);
      read_answer(fd, buffer);
      round_trips.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count());
    }
    close(fd);
    if (round_trips.empty()) throw std::runtime_error("no round trip in the time given");
    std::sort(round_trips.begin(), round_trips.end());
    std::printf("requests=%zu p50_us=%ld p99_us=%ld\n", round_trips.size(), percentile(round_trips, 0.50),
                percentile(round_trips, 0.99));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "latency_probe: %s\n", error.what());
    return 1;
  }
}
