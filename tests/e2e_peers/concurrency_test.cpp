// Many transfers at once: none waits for another, and the quick routes stay answered meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "http_client.hpp"
#include "peers.hpp"
#include "raw_connection.hpp"
#include "service_process.hpp"

namespace portwright::testing {
namespace {

using namespace std::chrono_literals;

// Number of downloads started at the same moment in the first test.
constexpr int transfers = 64;

// Asks /progress about one transfer id and returns the reply body, whose end carries the status,
// such as "status":"Active".
std::string progress_of(const std::string& id) {
  return send({.method = "POST", .path = "/progress", .headers = {"Content-Type: application/json"},
               .body = R"({"id":")" + id + R"("})"})
      .body;
}

class ManyTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = start_debug_service({"http_proxy=http://127.0.0.1:" + std::to_string(peers().nginx_port)});
    // 256 KiB at 64 KiB/s: each download takes about four seconds.
    std::ofstream(peers().www / "slow-source.bin", std::ios::binary) << std::string(256 * 1024, 'x');
  }

  // The id "many-<index>" ties each transfer to its progress query, and each writes its own file
  // <index>.bin in `folder`; every download here is action 1.
  static std::string download_body(int index, const std::string& folder) {
    return R"({"id":"many-)" + std::to_string(index) + R"(","url":"http://files.vantrel.ai/slow/slow-source.bin",)" +
           R"("body":"","path":")" + folder + "/" + std::to_string(index) + R"(.bin","action":1})";
  }

  std::unique_ptr<ServiceProcess> service_;
  TempDir target_;
};

TEST_F(ManyTransfers, AllRunAtOnceWhileTheQuickRoutesAnswer) {
  std::atomic<int> succeeded{0};
  std::mutex failures_mutex;
  std::string failures;
  std::vector<std::jthread> callers;
  // Each caller blocks in send until its transfer ends, so every transfer needs its own thread to
  // run at the same time as the others.
  for (int i = 0; i < transfers; ++i) {
    callers.emplace_back([&, i] {
      const HttpReply reply = send({.method = "POST", .path = "/request",
                                    .headers = {"Authorization: Bearer t", "Content-Type: application/json"},
                                    .body = download_body(i, target_.path().string())});
      if (reply.status == 200) {
        ++succeeded;
        return;
      }
      // Failures from several threads go into one message under the mutex.
      const std::lock_guard lock(failures_mutex);
      failures += "transfer " + std::to_string(i) + ": " + std::to_string(reply.status) + " " + reply.body + " " +
                  reply.error + "\n";
    });
  }

  // At some moment every transfer has moved bytes and none has finished: they all run together.
  bool all_active = false;
  // Polls up to 200 times with 50 ms pauses, about ten seconds; each round first checks that the
  // version route still answers while the transfers run.
  for (int round = 0; round < 200 && !all_active; ++round) {
    EXPECT_EQ(send({}).body, R"({"version":"2.2.0"})");
    all_active = true;
    for (int i = 0; i < transfers && all_active; ++i) {
      all_active = progress_of("many-" + std::to_string(i)).ends_with(R"("status":"Active"})");
    }
    if (!all_active) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(all_active);

  // Destroying the jthreads joins them, so every transfer has ended before the counts and files
  // are checked.
  callers.clear();
  EXPECT_EQ(succeeded, transfers) << failures;
  for (int i = 0; i < transfers; ++i) {
    EXPECT_EQ(read_file(target_.path() / (std::to_string(i) + ".bin")).size(), 256u * 1024);
  }
}

TEST_F(ManyTransfers, ACallerThatLeavesStopsItsTransfer) {
  {
    RawConnection caller(63368);
    const std::string body = download_body(0, target_.path().string());
    // A raw connection lets the test drop the caller mid-transfer; the end of the block closes it.
    ASSERT_TRUE(caller.send("POST /request HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer t\r\n"
                            "Content-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
    // Waits up to about five seconds for the transfer to start moving bytes.
    for (int round = 0; round < 100 && !progress_of("many-0").ends_with(R"("status":"Active"})"); ++round) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(progress_of("many-0").ends_with(R"("status":"Active"})"));
  }
  // The connection is gone: the download stops where it was and never completes.
  std::this_thread::sleep_for(500ms);
  // The half-second pause gives the service time to see the closed connection; the progress read
  // now marks where the transfer stopped.
  const std::string stopped = progress_of("many-0");
  // Five seconds is longer than the roughly four a full download takes, so a transfer that kept
  // going would have finished and changed its progress.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(progress_of("many-0"), stopped);
  EXPECT_TRUE(stopped.ends_with(R"("status":"Active"})")) << stopped;
  EXPECT_EQ(service_->log_text().find("Download finished successfully"), std::string::npos);
}

}  // namespace
}  // namespace portwright::testing
