// Downloads through the real binary from nginx, reached as the maker's domain through a proxy.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "http_client.hpp"
#include "peers.hpp"
#include "service_process.hpp"
#include "test_data.hpp"

namespace portwright::testing {
namespace {

namespace fs = std::filesystem;

class Downloads : public ::testing::TestWithParam<Protocol> {
 protected:
  // One service serves every test of the suite, both protocols included; emptying no_proxy and
  // NO_PROXY keeps an inherited setting from exempting hosts from the proxy.
  static void SetUpTestSuite() {
    service_ = start_debug_service(
        {"http_proxy=http://127.0.0.1:" + std::to_string(peers().nginx_port), "no_proxy=", "NO_PROXY="});
  }
  // Stops the shared service after the suite's last test.
  static void TearDownTestSuite() { service_.reset(); }

  // Serves `bytes` from nginx under a name of this test's own.
  static std::string serve(const std::string& name, const std::string& bytes) {
    // A file written into www is served by nginx at the returned URL.
    std::ofstream(peers().www / name, std::ios::binary) << bytes;
    return "http://files.vantrel.ai/" + name;
  }

  // Values go into the JSON as written, unescaped: the backslash URL below relies on this, its two
  // backslashes reaching the service as one escaped backslash.
  static std::string body(const std::string& id, const std::string& url, const std::string& path, int action = 1) {
    return R"({"id":")" + id + R"(","url":")" + url + R"(","body":"","path":")" + path +
           R"(","action":)" + std::to_string(action) + "}";
  }

  // Content-Type is appended, so a caller passing its own headers replaces the default
  // Authorization rather than adding to it.
  HttpReply request(const std::string& json, std::vector<std::string> headers = {"Authorization: Bearer tok"}) const {
    headers.push_back("Content-Type: application/json");
    return send({.method = "POST", .path = "/request", .headers = headers, .body = json, .protocol = GetParam()});
  }

  HttpReply progress(const std::string& id) const {
    return send({.method = "POST", .path = "/progress", .headers = {"Content-Type: application/json"},
                 .body = R"({"id":")" + id + R"("})", .protocol = GetParam()});
  }

  // The static counter keeps ids unique across tests and both protocols, which share one service
  // and one nginx folder.
  std::string unique(const std::string& stem) const {
    return stem + "-" + name_of(GetParam()) + "-" + std::to_string(counter_++);
  }

  // Each test gets its own destination folder, removed afterwards.
  TempDir target_;
  static inline int counter_ = 0;
  static std::unique_ptr<ServiceProcess> service_;
};

std::unique_ptr<ServiceProcess> Downloads::service_;

TEST_P(Downloads, WritesTheWholeFileAndReportsItComplete) {
  // 3 MiB plus 17 bytes is 3,145,745, the total and downloaded counts expected below; the odd tail
  // keeps the size off a round boundary.
  const std::string bytes = random_bytes(3 * 1024 * 1024 + 17);
  const std::string id = unique("whole");
  // The "new folder" does not exist yet and its name holds a space, so the download must create
  // it.
  const auto destination = target_.path() / "new folder" / (id + ".bin");
  const HttpReply reply = request(body(id, serve(id, bytes), destination.string()));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"body":"","success":true})");
  EXPECT_EQ(read_file(destination), bytes);
  EXPECT_EQ(progress(id).body, R"({"total":3145745,"downloaded":3145745,"status":"Complete"})");
  const std::string log = service_->log_text();
  EXPECT_NE(log.find("INFO portwright::actions: Recieved request to process_payload payload.url=http://files.vantrel.ai/" + id),
            std::string::npos);
  EXPECT_NE(log.find("INFO portwright::file: Content length total total=3145745"), std::string::npos);
  EXPECT_NE(log.find("INFO portwright::file: Download finished successfully destination=\"" + destination.string() +
                     "\" downloaded=3145745 total=3145745"),
            std::string::npos);
  // The caller's token went to the source server.
  EXPECT_NE(read_file(peers().access_log).find("authorization=\"Bearer tok\""), std::string::npos);
}

TEST_P(Downloads, FailuresAnswer417WithTheirText) {
  struct Case {
    std::string url;
    std::string error;
    std::string progress;
  };
  // The file for the chunked case; its name is taken back out of the URL after the last slash.
  const std::string served = serve("kept-" + std::string(name_of(GetParam())), "new bytes");
  // URLs refused before any transfer leave progress Unknown with nulls; those that reach the
  // server leave it Queued with nothing downloaded.
  const Case cases[] = {
      {"http://evil.example/file", "Downloads are only allowed if they originate from vantrel",
       R"({"total":null,"downloaded":null,"status":"Unknown"})"},
      {"http://files.vantrel.ai.evil.example/file", "Downloads are only allowed if they originate from vantrel",
       R"({"total":null,"downloaded":null,"status":"Unknown"})"},
      // Our parser ends the host at the backslash; a client that did not would go to evil.example.
      {R"(http://files.vantrel.ai\\@evil.example/file)", "Downloads are only allowed if they originate from vantrel",
       R"({"total":null,"downloaded":null,"status":"Unknown"})"},
      {"http://files.vantrel.ai/status/404", "Failed to download file. 404 Not Found",
       R"({"total":null,"downloaded":0,"status":"Queued"})"},
      {"http://files.vantrel.ai/chunked/" + served.substr(served.rfind('/') + 1), "Failed to get content length",
       R"({"total":null,"downloaded":0,"status":"Queued"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string id = unique("failing");
    const auto destination = target_.path() / (id + ".bin");
    // The destination is filled beforehand so the check below can show the failed request did not
    // touch it.
    std::ofstream(destination) << "old bytes";
    const HttpReply reply = request(body(id, c.url, destination.string()));
    EXPECT_EQ(reply.status, 417);
    EXPECT_EQ(reply.body, R"({"error":")" + c.error + R"("})");
    EXPECT_EQ(read_file(destination), "old bytes");  // a failed request leaves the file alone
    EXPECT_EQ(progress(id).body, c.progress);
  }
}

TEST_P(Downloads, AnEmptyBodyMakesAnEmptyFile) {
  const std::string id = unique("empty");
  const auto destination = target_.path() / (id + ".bin");
  const HttpReply reply = request(body(id, serve(id, ""), destination.string()));
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(fs::exists(destination));
  EXPECT_EQ(fs::file_size(destination), 0u);
  // An empty body records no total and leaves the status Queued, though the empty file is written.
  EXPECT_EQ(progress(id).body, R"({"total":null,"downloaded":0,"status":"Queued"})");
}

TEST_P(Downloads, FollowsRedirects) {
  const std::string id = unique("moved");
  serve(id, "moved bytes");
  const auto destination = target_.path() / (id + ".bin");
  // nginx answers /redirect/<name> with a 302 to /<name>, so a 200 with the right bytes shows the
  // redirect was followed.
  EXPECT_EQ(request(body(id, "http://files.vantrel.ai/redirect/" + id, destination.string())).status, 200);
  EXPECT_EQ(read_file(destination), "moved bytes");
}

TEST_P(Downloads, RefusesCallersItShouldNotServe) {
  struct Case {
    std::vector<std::string> headers;
    long status;
    std::string body;
  };
  // Missing header, lower-case scheme, no space after Bearer, another scheme and a non-ASCII
  // token, then a valid token with a foreign Origin or a foreign Host.
  const Case cases[] = {
      {{}, 401, R"({"error":"Missing or invalid authorization header"})"},
      {{"Authorization: bearer tok"}, 401, R"({"error":"Missing or invalid authorization header"})"},
      {{"Authorization: Bearertok"}, 401, R"({"error":"Missing or invalid authorization header"})"},
      {{"Authorization: Basic abc"}, 401, R"({"error":"Missing or invalid authorization header"})"},
      {{"Authorization: Bearer \xc3\xa9"}, 401, R"({"error":"Missing or invalid authorization header"})"},
      {{"Authorization: Bearer tok", "Origin: https://evil.example"}, 403,
       R"({"error":"Request refused: origin not allowed"})"},
      {{"Authorization: Bearer tok", "Host: rebound.example:63368"}, 403,
       R"({"error":"Request refused: host not allowed"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.headers));
    const std::string id = unique("refused");
    // The URL would be refused too, with 417; the expected 401 and 403 show each case is stopped
    // earlier, by the header checks.
    const HttpReply reply = request(body(id, "http://evil.example/x", "/tmp/never"), c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
  // Neither the refused senders nor the missing tokens reached the dispatcher.
  EXPECT_EQ(service_->log_text().find("payload.url=http://evil.example/x"), std::string::npos);
}

TEST_P(Downloads, UnknownActionsAreRefusedAfterTheRequestIsLogged) {
  // Action 1 is the download; these other values, including both ends of a signed byte, must all
  // be refused.
  for (const int action : {0, 3, 9, 127, -128}) {
    const std::string id = unique("unknown");
    // An allowed origin gets the request past the origin check, so the refusal comes from the
    // action.
    const HttpReply reply = request(body(id, "http://files.vantrel.ai/x", "/tmp/never", action),
                                    {"Authorization: Bearer tok", "Origin: https://hub.vantrel.ai"});
    EXPECT_EQ(reply.status, 417);
    EXPECT_EQ(reply.body, R"({"error":"Error during payload parsing, unknown action )" + std::to_string(action) + R"("})");
    EXPECT_EQ(progress(id).body, R"({"total":null,"downloaded":null,"status":"Unknown"})");
    // The id and action in the log show the request was logged before it was refused.
    EXPECT_NE(service_->log_text().find("payload.id=" + id + " payload.action=" + std::to_string(action)),
              std::string::npos);
  }
}

// The name suffix comes from name_of, so each test name ends with its protocol.
INSTANTIATE_TEST_SUITE_P(BothProtocols, Downloads, ::testing::Values(Protocol::http1, Protocol::http2),
                         [](const auto& info) { return std::string(name_of(info.param)); });

}  // namespace
}  // namespace portwright::testing
