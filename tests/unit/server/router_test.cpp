#include "server/router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "server/constants.hpp"

namespace portwright {
namespace {

namespace asio = boost::asio;

constexpr std::string_view vary = "origin, access-control-request-method, access-control-request-headers";

Response answer(std::string method, std::string path, std::vector<Headers::Field> headers = {}) {
  static const auto router =
      build_router(std::make_shared<AppState>(AppState{std::make_shared<ProgressRegistry>()}),
                   {ALLOWED_ORIGINS.begin(), ALLOWED_ORIGINS.end()});
  Request request{.method = std::move(method), .path = std::move(path)};
  for (auto& field : headers) request.headers.add(field.name, field.value);
  asio::io_context context;
  auto future = asio::co_spawn(context, router->handle(std::move(request)), asio::use_future);
  context.run();
  return future.get();
}

TEST(Router, RoutesByExactPathAndMethod) {
  struct Case {
    std::string method, path;
    unsigned status;
    std::optional<std::string_view> allow;
  };
  const Case cases[] = {
      {"GET", "/echo", 200, std::nullopt},  {"HEAD", "/echo", 200, std::nullopt},
      {"POST", "/echo", 405, "GET,HEAD"},   {"get", "/echo", 405, "GET,HEAD"},
      {"GET", "/request", 405, "POST"},     {"PATCH", "/progress", 405, "POST"},
      {"GET", "/ECHO", 404, std::nullopt},  {"GET", "/echo/", 404, std::nullopt},
      {"GET", "", 404, std::nullopt},       {"GET", "/echo/x", 404, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const Response response = answer(c.method, c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.headers.find("allow"), c.allow);
    EXPECT_EQ(response.headers.find("vary"), vary);
  }
}

TEST(Router, EchoIsTheNineteenByteVersionDocument) {
  const Response response = answer("GET", "/echo");
  EXPECT_EQ(response.body, R"({"version":"2.2.0"})");
  EXPECT_EQ(response.body.size(), 19u);
  EXPECT_EQ(response.headers.find("content-type"), "application/json");
}

TEST(Router, PreflightAnswersAnyPathWithoutRunningAHandler) {
  for (const char* path : {"/request", "/echo", "/nowhere", "*"}) {
    SCOPED_TRACE(path);
    const Response response = answer("OPTIONS", path, {{"Origin", "https://hub.vantrel.ai"}});
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.headers.find("access-control-allow-methods"), "GET,POST");
    EXPECT_EQ(response.headers.find("access-control-allow-headers"), "*");
    EXPECT_EQ(response.headers.find("access-control-allow-origin"), "https://hub.vantrel.ai");
    EXPECT_EQ(response.headers.find("vary"), vary);
  }
}

TEST(Cors, DecoratesAnswersByTheFirstOriginHeader) {
  struct Case {
    std::vector<Headers::Field> headers;
    std::optional<std::string_view> allow_origin;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"Origin", "https://studio.vantrel.dev"}}, "https://studio.vantrel.dev"},
      {{{"origin", "https://studio.vantrel.dev"}}, "https://studio.vantrel.dev"},
      {{{"Origin", "https://studio.vantrel.dev "}}, std::nullopt},
      {{{"Origin", "HTTPS://studio.vantrel.dev"}}, std::nullopt},
      {{{"Origin", "https://evil.example"}, {"Origin", "https://hub.vantrel.ai"}}, std::nullopt},
      {{{"Origin", "https://hub.vantrel.ai"}, {"Origin", "https://evil.example"}}, "https://hub.vantrel.ai"},
  };
  const Cors cors({ALLOWED_ORIGINS.begin(), ALLOWED_ORIGINS.end()});
  for (const Case& c : cases) {
    Request request;
    for (const auto& field : c.headers) request.headers.add(field.name, field.value);
    Response response;
    cors.decorate(request, response);
    EXPECT_EQ(response.headers.find("access-control-allow-origin"), c.allow_origin);
  }
}

TEST(Cors, AppendsToVaryAndReplacesAllowOrigin) {
  const Cors cors({"https://hub.vantrel.ai"});
  Request request;
  request.headers.add("Origin", "https://hub.vantrel.ai");
  Response response;
  response.headers.add("vary", "accept-encoding");
  response.headers.add("access-control-allow-origin", "*");
  cors.decorate(request, response);
  EXPECT_EQ(response.headers.find("vary"), "accept-encoding, " + std::string(vary));
  EXPECT_EQ(response.headers.find("access-control-allow-origin"), "https://hub.vantrel.ai");
  int allow_origin_fields = 0;
  for (const auto& field : response.headers) allow_origin_fields += field.name == "access-control-allow-origin";
  EXPECT_EQ(allow_origin_fields, 1);
}

TEST(TargetPath, DropsTheQueryAndTheAuthority) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/echo", "/echo"},         {"/echo?x=1", "/echo"},
      {"/echo?", "/echo"},        {"http://127.0.0.1:63368/echo?x", "/echo"},
      {"http://localhost", "/"},  {"http://localhost?x", "/"},
      {"*", "*"},                 {"/a/b?c?d", "/a/b"},
  };
  for (const auto& [target, path] : cases) EXPECT_EQ(target_path(target), path) << target;
}

}  // namespace
}  // namespace portwright
