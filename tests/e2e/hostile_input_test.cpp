// Generated malformed input over both protocols: every class gets its answer, nothing crashes or
// hangs, and the service keeps serving.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "http_client.hpp"
#include "raw_connection.hpp"
#include "service_process.hpp"

namespace portwright::testing {
namespace {

constexpr int GENERATED_PER_CLASS = 3400;  // 10,200 in all
// The HTTP/2 connection preface. Inputs that start with it take the HTTP/2 path, whose first reply
// frame the HTTP/2 class expects to be SETTINGS.
constexpr std::string_view PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Seeds for the mutation class: a plain GET, a POST whose Content-Length of 12 matches its JSON
// body exactly, and a CORS preflight.
const std::string VALID_REQUESTS[] = {
    "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    "POST /progress HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n"
    "{\"id\":\"abc\"}",
    "OPTIONS /request HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://studio.vantrel.ai\r\n"
    "Access-Control-Request-Method: POST\r\n\r\n",
};

// An HTTP/2 frame: 9-byte header, then the payload.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string bytes;
  const auto length = static_cast<std::uint32_t>(payload.size());
  // The 24-bit payload length goes big-endian into bytes 0 to 2, so a 5-byte payload gives 00 00
  // 05.
  for (const int shift : {16, 8, 0}) bytes += static_cast<char>((length >> shift) & 0xFF);
  bytes += static_cast<char>(type);
  bytes += static_cast<char>(flags);
  // The stream id is a big-endian 32-bit field. The callers here pass only 0 and 1, so the top bit
  // stays clear.
  for (const int shift : {24, 16, 8, 0}) bytes += static_cast<char>((stream >> shift) & 0xFF);
  return bytes.append(payload);
}

// GET /echo on stream 1, with literal header fields that HPACK needs no table for.
std::string http2_echo_request() {
  std::string block;
  const auto literal = [&](std::string_view name, std::string_view value) {
    block += '\0';  // literal without indexing, new name
    // Each length is written as a single byte. That is a valid HPACK length prefix with Huffman
    // off only for values below 127, which holds for every name and value used here.
    block += static_cast<char>(name.size());
    block += name;
    block += static_cast<char>(value.size());
    block += value;
  };
  literal(":method", "GET");
  literal(":scheme", "http");
  literal(":path", "/echo");
  literal(":authority", "127.0.0.1");
  // Preface, then an empty SETTINGS frame (type 4) on stream 0, then HEADERS (type 1) on stream 1
  // with flags 0x5 (END_STREAM and END_HEADERS), so the request is complete without any DATA
  // frame.
  return std::string(PREFACE) + frame(0x4, 0, 0, "") + frame(0x1, 0x5, 1, block);
}

class HostileInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = start_debug_service(); }
  static void TearDownTestSuite() { service_.reset(); }

  // Sends `bytes` on a connection of its own, ends the sending side and returns all the answer.
  static std::string exchange(std::string_view bytes) {
    RawConnection connection(63368);
    // A refused connection yields a marker that no acceptable predicate takes, so it counts as a
    // failure rather than as an empty reply.
    if (!connection.connected()) return "(not connected)";
    connection.send(bytes);  // the service may close before taking it all
    // Half-closing marks the end of the input, so a request cut short is seen as ended rather than
    // as still arriving.
    connection.finish_sending();
    return connection.receive();
  }

  static void expect_still_serving() {
    ASSERT_TRUE(service_->running()) << "the service ended";
    EXPECT_TRUE(RawConnection(63368).echo().ends_with(R"({"version":"2.2.0"})"));
  }

  static std::unique_ptr<ServiceProcess> service_;
  // Not static: gtest builds a new fixture for each test, so every test starts from this fixed
  // seed and generates the same inputs on every run.
  std::mt19937 random_{20261215};
};

std::unique_ptr<ServiceProcess> HostileInput::service_;

TEST_F(HostileInput, GeneratedBytesGetAnAnswerOrAClosedConnection) {
  const auto random_bytes = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random_() & 0xFF);
    return bytes;
  };
  const auto mutated = [&](std::string bytes) {
    // Makes one to four edits, each an overwritten byte, an erase of one to eight bytes, or an
    // inserted byte. The loop stops early if the string becomes empty, and std::string::erase
    // clamps a count that runs past the end.
    const int edits = 1 + static_cast<int>(random_() % 4);
    for (int i = 0; i < edits && !bytes.empty(); ++i) {
      const std::size_t at = random_() % bytes.size();
      switch (random_() % 3) {
        case 0: bytes[at] = static_cast<char>(random_() & 0xFF); break;
        case 1: bytes.erase(at, 1 + random_() % 8); break;
        default: bytes.insert(at, 1, static_cast<char>(random_() & 0xFF)); break;
      }
    }
    return bytes;
  };
  const std::string http2 = http2_echo_request();

  // Each class: how its inputs are made, and what an answer to one may be.
  const struct {
    const char* name;
    std::function<std::string()> make;
    std::function<bool(const std::string&)> acceptable;
  } classes[] = {
      {"random bytes",
       [&] { return "X" + random_bytes(1 + random_() % 600); },  // never the HTTP/2 preface
       [](const std::string& reply) { return reply.empty() || reply.starts_with("HTTP/1.1 400 "); }},
      {"mutated HTTP/1.1 requests",
       [&] { return mutated(VALID_REQUESTS[random_() % std::size(VALID_REQUESTS)]); },
       // A mutation may make an HTTP/1.0 request of it.
       [](const std::string& reply) { return reply.empty() || reply.starts_with("HTTP/1."); }},
      {"truncated or mutated HTTP/2 frames",
       [&] {
         // Keeps the preface plus the first 0 to n-1 of the n frame bytes, so the cut is never the
         // whole request.
         const std::string cut = http2.substr(0, PREFACE.size() + random_() % (http2.size() - PREFACE.size()));
         // Half the time this returns the cut. Otherwise it keeps the preface intact and mutates
         // only the frames, so the connection still takes the HTTP/2 path.
         return random_() % 2 ? cut : std::string(PREFACE) + mutated(http2.substr(PREFACE.size()));
       },
       // Our SETTINGS frame first (type 4 at byte 3), or nothing.
       [](const std::string& reply) { return reply.empty() || (reply.size() >= 9 && reply[3] == 0x4); }},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(c.name);
    int unexpected = 0;
    for (int i = 0; i < GENERATED_PER_CLASS; ++i) {
      const std::string input = c.make();
      const std::string reply = exchange(input);
      // Every unexpected reply is counted, but only the first three in each class are printed, so
      // a systematic fault does not print thousands of failures.
      if (!c.acceptable(reply) && ++unexpected <= 3) {
        ADD_FAILURE() << "input " << ::testing::PrintToString(input) << "\nreply " << ::testing::PrintToString(reply);
      }
      // Runs after inputs 500, 1000 and so on, so a crash is caught within 500 inputs of its
      // cause.
      if (i % 500 == 499) expect_still_serving();
    }
  }
  expect_still_serving();
}

TEST_F(HostileInput, EachKnownClassGetsItsStatus) {
  // Well-formed JSON nested 10,000 arrays deep. The expected 400 shows that this is deeper than
  // the service accepts.
  const std::string deep_json = R"({"x":)" + std::string(10'000, '[') + std::string(10'000, ']') + "}";
  const std::string json_headers = "Host: 127.0.0.1\r\nContent-Type: application/json\r\n";
  const struct {
    const char* name;
    std::string request;
    std::string status_line;
  } cases[] = {
      {"headers over 64 KiB", "GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"control byte in a header", "GET /echo HTTP/1.1\r\nHost: x\r\nX-Bad: a\x01z\r\n\r\n", "HTTP/1.1 400 "},
      {"line feed alone in a header", "GET /echo HTTP/1.1\r\nHost: x\r\nX-Bad: a\nz\r\n\r\n", "HTTP/1.1 400 "},
      {"non-UTF-8 bytes in a header value are opaque", "GET /echo HTTP/1.1\r\nHost: x\r\nX-Odd: \xff\xfe\r\n\r\n",
       "HTTP/1.1 200 "},
      {"non-UTF-8 bytes in a header name", "GET /echo HTTP/1.1\r\nHost: x\r\nX-\xff: a\r\n\r\n", "HTTP/1.1 400 "},
      {"body of 2 MiB + 1",
       "POST /progress HTTP/1.1\r\n" + json_headers + "Content-Length: 2097153\r\n\r\n" + std::string(2097153, ' '),
       "HTTP/1.1 413 "},
      {"JSON nested 10,000 deep",
       "POST /progress HTTP/1.1\r\n" + json_headers + "Content-Length: " + std::to_string(deep_json.size()) + "\r\n\r\n" +
           deep_json,
       "HTTP/1.1 400 "},
      {"JSON nested 10,000 deep in a request",
       "POST /request HTTP/1.1\r\n" + json_headers + "Authorization: Bearer t\r\nContent-Length: " +
           std::to_string(deep_json.size()) + "\r\n\r\n" + deep_json,
       "HTTP/1.1 400 "},
      {"chunked body that ends early",
       "POST /progress HTTP/1.1\r\n" + json_headers + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"id\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = exchange(c.request);
    // An empty expected status line accepts either outcome. The chunked body stops after its
    // 5-byte chunk with no closing chunk, so after the half-close the service may answer 400 or
    // just close.
    if (c.status_line.empty()) {
      EXPECT_TRUE(reply.empty() || reply.starts_with("HTTP/1.1 400 ")) << reply.substr(0, 200);
    } else {
      EXPECT_TRUE(reply.starts_with(c.status_line)) << reply.substr(0, 200);
    }
  }
  expect_still_serving();
}

TEST_F(HostileInput, OversizedAndDeepBodiesOverHttp2) {
  const std::string deep_json = R"({"x":)" + std::string(10'000, '[') + std::string(10'000, ']') + "}";
  const std::vector<std::string> json = {"Content-Type: application/json"};
  // One byte over 2 MiB, sent over HTTP/2 through libcurl.
  EXPECT_EQ(send({.method = "POST", .path = "/progress", .headers = json, .body = std::string(2097153, ' '),
                  .protocol = Protocol::http2})
                .status,
            413);
  const HttpReply deep =
      send({.method = "POST", .path = "/progress", .headers = json, .body = deep_json, .protocol = Protocol::http2});
  EXPECT_EQ(deep.status, 400);
  EXPECT_TRUE(deep.body.find("recursion limit exceeded") != std::string::npos) << deep.body;
  // The valid request that the frame tests cut and mutate is answered as it stands.
  RawConnection connection(63368);
  ASSERT_TRUE(connection.send(http2_echo_request()));
  const auto has_echo_body = [](const std::string& reply) { return reply.find(R"({"version":"2.2.0"})") != std::string::npos; };
  // The predicate lets receive stop once the echo body is in. Unlike in exchange, the sending side
  // is never closed here.
  EXPECT_TRUE(has_echo_body(connection.receive(has_echo_body)));
  expect_still_serving();
}

}  // namespace
}  // namespace portwright::testing
