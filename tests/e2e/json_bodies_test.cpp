// The POST routes' body rejections and /progress, against the real binary.

#include <gtest/gtest.h>

#include "http_client.hpp"
#include "raw_connection.hpp"
#include "service_process.hpp"

namespace portwright::testing {
namespace {

// Posts JSON bodies to /progress and /request, with one debug service for the parameterised suite,
// which runs once over HTTP/1.1 and once over HTTP/2. Each test checks the status, the
// Content-Type and the exact body text. Refusals come in tiers: 415 for a missing or unaccepted
// media type, 400 for text that is not JSON, 422 for JSON of the wrong shape, and 413 past the 2
// MiB limit. Every suite request goes through post, which clears Expect so large bodies go in one
// round trip. The two HTTP/1.1-only tests each start a service of their own for chunked bodies.
constexpr std::size_t body_limit = 2 * 1024 * 1024;
constexpr std::string_view unknown = R"({"total":null,"downloaded":null,"status":"Unknown"})";

class JsonBodies : public ::testing::TestWithParam<Protocol> {
 protected:
  static void SetUpTestSuite() { service_ = start_debug_service(); }
  static void TearDownTestSuite() { service_.reset(); }

  // Content-Type is added only when given, so the nullopt cases send none. A transport error fails
  // the test through the error check, but the reply is still returned.
  static HttpReply post(std::string path, std::optional<std::string> content_type, std::string body,
                        Protocol protocol, std::vector<std::string> extra_headers = {}) {
    if (content_type) extra_headers.push_back("Content-Type: " + *content_type);
    extra_headers.push_back("Expect:");  // no 100-continue round trip for large bodies
    HttpReply reply = send({.method = "POST", .path = std::move(path), .headers = std::move(extra_headers),
                            .body = std::move(body), .protocol = protocol});
    EXPECT_EQ(reply.error, "");
    return reply;
  }

  static std::unique_ptr<ServiceProcess> service_;
};

std::unique_ptr<ServiceProcess> JsonBodies::service_;

// One refused body: where it is posted, its media type if any, and the status and exact plain-text
// message expected.
struct Rejection {
  std::string path;
  std::optional<std::string> content_type;
  std::string body;
  long status;
  std::string text;
};

const std::string json = "application/json";
// A /request body with all five fields, used where only the media type should be refused.
const std::string valid_request = R"({"id":"1","url":"u","body":"b","path":"p","action":1})";
const std::string bad_type = "Expected request with `Content-Type: application/json`";
const std::string syntax = "Failed to parse the request body as JSON: ";
const std::string data = "Failed to deserialize the JSON body into the target type: ";

TEST_P(JsonBodies, RefusesBodiesItCannotRead) {
  // The media type is checked before the body, so "not even json" with no type gets 415 rather
  // than 400. Application/jsonx and text/json are refused, while the +json suffix in a later test
  // is accepted. Columns are where parsing stopped, which gives column 0 for the empty body.
  const Rejection cases[] = {
      {"/progress", std::nullopt, R"({"id":"a"})", 415, bad_type},
      {"/progress", "text/plain", R"({"id":"a"})", 415, bad_type},
      {"/request", "application/jsonx", valid_request, 415, bad_type},
      {"/request", "text/json", valid_request, 415, bad_type},
      {"/request", std::nullopt, "not even json", 415, bad_type},
      {"/progress", json, R"({"id":)", 400, syntax + "EOF while parsing a value at line 1 column 6"},
      {"/progress", json, "", 400, syntax + "EOF while parsing a value at line 1 column 0"},
      {"/request", json, R"({"id" "1"})", 400, syntax + "expected `:` at line 1 column 7"},
      {"/progress", json, "{}", 422, data + "missing field `id` at line 1 column 2"},
      {"/progress", json, R"({"id":7})", 422, data + "id: invalid type: integer `7`, expected a string at line 1 column 7"},
      {"/request", json, R"({"id":"1","url":"u","path":"p","action":1})", 422,
       data + "missing field `body` at line 1 column 42"},
      {"/request", json, R"({"id":"1","url":"u","body":"b","path":"p","action":300})", 422,
       data + "action: invalid value: integer `300`, expected i8 at line 1 column 54"},
      {"/request", json, R"({"id":"1","url":"u","body":"b","path":"p","action":"1"})", 422,
       data + "action: invalid type: string \"1\", expected i8 at line 1 column 54"},
      {"/request", json, R"(["1","2"])", 422,
       data + "invalid length 2, expected struct RequestBody with 5 elements at line 1 column 9"},
  };
  for (const Rejection& c : cases) {
    SCOPED_TRACE(c.path + " " + c.content_type.value_or("(none)") + " " + c.body);
    const HttpReply reply = post(c.path, c.content_type, c.body, GetParam());
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, c.text);
  }
}

TEST_P(JsonBodies, RefusesBodiesOverTwoMebibytes) {
  // The JSON wrapper adds 9 bytes, so this body is body_limit + 9.
  const std::string too_long = R"({"id":")" + std::string(body_limit, 'x') + R"("})";
  for (const char* path : {"/progress", "/request"}) {
    SCOPED_TRACE(path);
    const HttpReply reply = post(path, json, too_long, GetParam());
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, "Failed to buffer the request body: length limit exceeded");
  }
  // Exactly at the limit is still read.
  std::string at_limit = R"({"id":"a","pad":")";
  // The prefix is 17 bytes and the closing quote and brace are 2, so 2097133 x's bring the total
  // to exactly 2097152.
  at_limit += std::string(body_limit - at_limit.size() - 2, 'x') + R"("})";
  ASSERT_EQ(at_limit.size(), body_limit);
  EXPECT_EQ(post("/progress", json, at_limit, GetParam()).body, unknown);
}

TEST_P(JsonBodies, ProgressOfAnUnknownIdIsUnknownAndLogged) {
  // Media types match regardless of case, with parameters, and with a +json suffix. The text after
  // the JSON object still gets a 200 here.
  for (const std::string content_type : {"application/json", "application/json; charset=utf-8",
                                         "Application/JSON", "application/vnd.api+json"}) {
    SCOPED_TRACE(content_type);
    const HttpReply reply = post("/progress", content_type, R"({"id":"no-such-transfer"} trailing)", GetParam());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, unknown);
  }
  // The unknown id is also reported in the service's log, and wait_for_log waits for that exact
  // line.
  EXPECT_TRUE(service_->wait_for_log("ERROR portwright::actions: Progress state for: no-such-transfer could not be found.\n"));
}

// Suffixes each test name with http1 or http2, so a failure names its protocol.
INSTANTIATE_TEST_SUITE_P(BothProtocols, JsonBodies, ::testing::Values(Protocol::http1, Protocol::http2),
                         [](const auto& info) { return std::string(name_of(info.param)); });

TEST(JsonBodiesHttp1, ChunkedBodiesAreLimitedToo) {
  // Needs a service of its own, because the suite's service exists only while the JsonBodies tests
  // run.
  ServiceProcess service({"debug"});
  ASSERT_TRUE(wait_for_port(63368));
  // With chunked encoding no length is declared up front, so only the chunks' total can trip the
  // limit, and one byte over still gives 413.
  const HttpReply reply = send({.method = "POST", .path = "/progress",
                                .headers = {"Content-Type: application/json", "Transfer-Encoding: chunked", "Expect:"},
                                .body = std::string(body_limit + 1, ' ')});
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.body, "Failed to buffer the request body: length limit exceeded");
}

TEST(JsonBodiesHttp1, ABrokenChunkedBodyIsABadRequest) {
  ServiceProcess service({"debug"});
  ASSERT_TRUE(wait_for_port(63368));
  RawConnection connection(63368);
  // The chunk size zz is not hexadecimal, so the body cannot be decoded. The reply is a 400
  // carrying the buffering message.
  ASSERT_TRUE(connection.send(
      "POST /progress HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"));
  const std::string reply = connection.receive();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << reply;
  EXPECT_NE(reply.find("\r\n\r\nFailed to buffer the request body: "), std::string::npos) << reply;
}

}  // namespace
}  // namespace portwright::testing
