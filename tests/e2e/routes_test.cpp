// The route table, /echo and the CORS layer, over both protocols against the real binary.

#include <gtest/gtest.h>

#include <memory>

#include "http_client.hpp"
#include "service_process.hpp"

namespace portwright::testing {
namespace {

// Every reply, whatever its status, is expected to carry exactly this Vary value.
constexpr std::string_view vary = "origin, access-control-request-method, access-control-request-headers";

class Routes : public ::testing::TestWithParam<Protocol> {
 protected:
  // One service is started for the whole suite and shared by all its tests.
  static void SetUpTestSuite() { service_ = start_debug_service(); }
  static void TearDownTestSuite() { service_.reset(); }

  // A transport error fails the test through EXPECT_EQ, but the reply is still returned so the
  // caller's own checks run too.
  HttpReply call(HttpCall request) const {
    request.protocol = GetParam();
    HttpReply reply = send(request);
    EXPECT_EQ(reply.error, "");
    return reply;
  }

  static std::unique_ptr<ServiceProcess> service_;
};

std::unique_ptr<ServiceProcess> Routes::service_;

TEST_P(Routes, EchoAnswersTheVersionWhateverTheQueryOrBody) {
  // The default call, a query string and an ignored body must all give the same reply. No Origin
  // is sent, so no Access-Control-Allow-Origin comes back.
  for (const auto& request : {HttpCall{}, HttpCall{.path = "/echo?x=1"}, HttpCall{.body = "ignored"}}) {
    const HttpReply reply = call(request);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"version":"2.2.0"})");
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.header("content-length"), "19");
    EXPECT_EQ(reply.header("vary"), vary);
    EXPECT_EQ(reply.header("access-control-allow-origin"), std::nullopt);
  }
}

// HEAD keeps the Content-Length of the GET reply, 19, while sending no body.
TEST_P(Routes, HeadOfEchoHasTheHeadersWithoutTheBody) {
  const HttpReply reply = call({.method = "HEAD"});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-length"), "19");
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.body, "");
}

TEST_P(Routes, UnknownPathsAndMethodsAreRefusedWithEmptyBodies) {
  struct Case {
    std::string method, path;
    long status;
    std::optional<std::string> allow;
  };
  // A known path with a wrong method gives 405 and an Allow list. A trailing slash, a different
  // letter case or an unknown path gives 404 with no Allow.
  const Case cases[] = {
      {"POST", "/echo", 405, "GET,HEAD"},  {"PUT", "/echo", 405, "GET,HEAD"},
      {"GET", "/request", 405, "POST"},    {"GET", "/progress", 405, "POST"},
      {"HEAD", "/request", 405, "POST"},   {"DELETE", "/progress", 405, "POST"},
      {"GET", "/echo/", 404, std::nullopt}, {"GET", "/Echo", 404, std::nullopt},
      {"GET", "/", 404, std::nullopt},      {"POST", "/nowhere", 404, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // Every case sends an allowed Origin, so the CORS headers are checked on the router's own
    // refusals.
    const HttpReply reply = call({.method = c.method, .path = c.path, .headers = {"Origin: https://hub.vantrel.dev"}});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("allow"), c.allow);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.header("vary"), vary);  // the CORS layer covers the router's own answers
    EXPECT_EQ(reply.header("access-control-allow-origin"), "https://hub.vantrel.dev")
        << "missing on " << c.method << " " << c.path;
  }
}

TEST_P(Routes, AnyOptionsRequestIsAPreflight) {
  const std::vector<std::string> asked = {"Origin: https://studio.vantrel.ai", "Access-Control-Request-Method: POST",
                                          "Access-Control-Request-Headers: authorization, content-type"};
  // An OPTIONS request is answered as a preflight both on a routed path and on an unknown path,
  // with or without the request-method and request-headers headers.
  for (const auto& request : {HttpCall{.method = "OPTIONS", .path = "/request", .headers = asked},
                              HttpCall{.method = "OPTIONS", .path = "/nowhere",
                                       .headers = {"Origin: https://studio.vantrel.ai"}}}) {
    SCOPED_TRACE(request.path);
    const HttpReply reply = call(request);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "https://studio.vantrel.ai");
    EXPECT_EQ(reply.header("access-control-allow-methods"), "GET,POST");
    EXPECT_EQ(reply.header("access-control-allow-headers"), "*");
    EXPECT_EQ(reply.header("vary"), vary);
    // Checks that Vary appears only once and is not repeated.
    EXPECT_EQ(reply.headers.count("vary"), 1u);
    for (const char* absent : {"access-control-max-age", "access-control-allow-credentials",
                               "access-control-expose-headers", "access-control-allow-private-network"}) {
      EXPECT_EQ(reply.header(absent), std::nullopt) << absent;
    }
  }
}

TEST_P(Routes, OnlyTheExactAllowedOriginsAreEchoed) {
  struct Case {
    std::string origin;
    bool allowed;
  };
  // Origins are matched as exact strings: a changed letter case, a trailing slash, an explicit
  // port or another scheme is refused.
  const Case cases[] = {
      {"https://studio.vantrel.ai", true},   {"https://studio.vantrel.dev", true},
      {"https://hub.vantrel.ai", true},      {"https://hub.vantrel.dev", true},
      {"https://Studio.vantrel.ai", false},  {"https://studio.vantrel.ai/", false},
      {"https://studio.vantrel.ai:443", false}, {"http://studio.vantrel.ai", false},
      {"https://evil.example", false},       {"null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    const HttpReply reply = call({.headers = {"Origin: " + c.origin}});
    EXPECT_EQ(reply.status, 200);  // the answer is sent either way; the browser withholds it
    EXPECT_EQ(reply.header("access-control-allow-origin"), c.allowed ? std::optional(c.origin) : std::nullopt);
    EXPECT_EQ(reply.header("vary"), vary);
  }
}

// Each test runs once per protocol, and each run is named with name_of.
INSTANTIATE_TEST_SUITE_P(BothProtocols, Routes, ::testing::Values(Protocol::http1, Protocol::http2),
                         [](const auto& info) { return std::string(name_of(info.param)); });

}  // namespace
}  // namespace portwright::testing
