// Load on the quick route over both protocols, and slow clients beside quick ones.

#include <gtest/gtest.h>

#include <regex>

#include "http_client.hpp"
#include "raw_connection.hpp"
#include "service_process.hpp"

namespace portwright::testing {
namespace {

class Load : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = start_debug_service(); }
  static void TearDownTestSuite() { service_.reset(); }

  static std::unique_ptr<ServiceProcess> service_;
};

std::unique_ptr<ServiceProcess> Load::service_;

TEST_F(Load, TwoHundredThousandRequestsOverAHundredConnectionsAllSucceed) {
  for (const bool http1 : {false, true}) {
    SCOPED_TRACE(http1 ? "HTTP/1.1" : "HTTP/2");
    std::vector<std::string> command = {"/usr/bin/h2load", "-n", "200000", "-c", "100"};
    if (http1) command.push_back("--h1");
    command.push_back("http://127.0.0.1:63368/echo");
    const Finished finished = run_program(command, {}, std::chrono::seconds(100));
    ASSERT_EQ(finished.status, 0) << finished.out << finished.err;
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(finished.out, counts,
                                  std::regex(R"((\d+) succeeded, (\d+) failed, (\d+) errored, (\d+) timeout)")))
        << finished.out;
    EXPECT_EQ(counts[1], "200000") << finished.out;
    EXPECT_EQ(counts[2], "0");
    EXPECT_EQ(counts[3], "0");
    EXPECT_EQ(counts[4], "0");
  }
  EXPECT_TRUE(service_->running());
}

TEST_F(Load, AHundredSlowClientsHoldUpNoOne) {
  // Each has sent half a request and says no more for now.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<RawConnection>(63368));
    ASSERT_TRUE(slow.back()->send("GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(send({.protocol = i % 2 ? Protocol::http2 : Protocol::http1}).body, R"({"version":"2.2.0"})");
  }
  // The slow ones are still served once they finish.
  for (auto& connection : slow) {
    ASSERT_TRUE(connection->send("\r\n"));
    EXPECT_TRUE(connection->receive([](const std::string& reply) { return reply.ends_with(R"({"version":"2.2.0"})"); })
                    .ends_with(R"({"version":"2.2.0"})"));
  }
}

}  // namespace
}  // namespace portwright::testing
