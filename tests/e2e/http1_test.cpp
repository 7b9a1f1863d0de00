// HTTP/1.1 framing details that a client library would hide, on a bare connection.

#include <gtest/gtest.h>

#include "http_client.hpp"
#include "raw_connection.hpp"
#include "service_process.hpp"

namespace portwright::testing {
namespace {

// Checks HTTP/1.1 framing against one debug service shared by the suite, mostly by writing raw
// bytes on a RawConnection and reading what comes back. It covers HEAD on a kept-alive connection,
// malformed requests that are answered and then closed, Expect: 100-continue through libcurl, and
// pipelined requests answered in order. The raw tests send several requests in one write and find
// each reply by its status line, so what they check is where each reply starts and in what order
// the replies come. ends_with_echo_body serves both as the stop condition for receive and as an
// assertion.
class Http1 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = start_debug_service(); }
  static void TearDownTestSuite() { service_.reset(); }

  static std::unique_ptr<ServiceProcess> service_;
};

std::unique_ptr<ServiceProcess> Http1::service_;

bool ends_with_echo_body(const std::string& reply) { return reply.ends_with(R"({"version":"2.2.0"})"); }

TEST_F(Http1, HeadSendsNoBodyOnAKeptConnection) {
  RawConnection connection(63368);
  // HEAD and then GET in one write. If the HEAD closed the connection, the GET would get no reply
  // and receive would never see the echo body.
  ASSERT_TRUE(connection.send("HEAD /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string replies = connection.receive(ends_with_echo_body);
  const auto head_end = replies.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  // The HEAD's header still gives the length its GET would have, which is the echo body's 19
  // bytes.
  EXPECT_NE(replies.substr(0, head_end).find("Content-Length: 19"), std::string::npos) << replies;
  // The GET's answer follows the HEAD's header at once: no body bytes between them.
  EXPECT_TRUE(replies.substr(head_end + 4).starts_with("HTTP/1.1 200 OK\r\n")) << replies;
  EXPECT_TRUE(ends_with_echo_body(replies)) << replies;
}

TEST_F(Http1, UnparsableRequestsAreAnsweredThenClosed) {
  struct Case {
    std::string request;
    std::string status_line;
  };
  const Case cases[] = {
      {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"GET /echo HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    RawConnection connection(63368);
    ASSERT_TRUE(connection.send(c.request));
    EXPECT_TRUE(connection.receive().starts_with(c.status_line));  // receive() returns once closed
  }
  // A default call (GET /echo over HTTP/1.1) shows that the service still answers after those
  // connections were closed.
  EXPECT_EQ(send({}).status, 200);
}

TEST_F(Http1, ExpectContinueIsHonouredOrRefusedEarly) {
  // About 1 MiB of padding, under the 2 MiB body limit. The next body, about 3 MiB, is over it.
  const std::string fits = R"({"id":"a","pad":")" + std::string(1024 * 1024, 'x') + R"("})";
  const std::string too_long = R"({"id":"a","pad":")" + std::string(3 * 1024 * 1024, 'x') + R"("})";
  const std::vector<std::string> headers = {"Content-Type: application/json", "Expect: 100-continue"};
  const HttpReply read = send({.method = "POST", .path = "/progress", .headers = headers, .body = fits});
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, R"({"total":null,"downloaded":null,"status":"Unknown"})");
  const HttpReply refused = send({.method = "POST", .path = "/progress", .headers = headers, .body = too_long});
  // Over the limit, the answer is 413 with the same text as any other oversized body, not a 100
  // Continue followed by success.
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "Failed to buffer the request body: length limit exceeded");
}

TEST_F(Http1, PipelinedRequestsAreAnsweredInOrder) {
  RawConnection connection(63368);
  // Three requests in one write. First an unknown path. Then a POST to /echo with a 3-byte body
  // that must be consumed for the next request to parse. Last a GET asking to close the
  // connection, so that receive returns.
  ASSERT_TRUE(connection.send("GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"
                              "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                              "GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  const std::string replies = connection.receive();
  const auto not_found = replies.find("HTTP/1.1 404 Not Found\r\n");
  const auto not_allowed = replies.find("HTTP/1.1 405 Method Not Allowed\r\n");
  const auto ok = replies.find("HTTP/1.1 200 OK\r\n");
  // The 404 must be the very first bytes, and the other two replies must follow in the order their
  // requests were sent.
  EXPECT_EQ(not_found, 0u) << replies;
  EXPECT_LT(not_found, not_allowed);
  EXPECT_LT(not_allowed, ok);
  EXPECT_TRUE(ends_with_echo_body(replies)) << replies;
}

}  // namespace
}  // namespace portwright::testing
