// Transfers whose surroundings fail: the disk fills up, the proxy is not there. Each failure is
// answered with its cause, leaves nothing behind at the destination, and the service goes on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "http_client.hpp"
#include "loopback.hpp"
#include "peers.hpp"
#include "service_process.hpp"
#include "test_data.hpp"

namespace portwright::testing {
namespace {

namespace fs = std::filesystem;

// Unlike the other tests' builders, the URL and path go through json_string, so quotes or
// backslashes in them stay valid JSON.
HttpReply download(const std::string& id, const std::string& url, const fs::path& destination) {
  return send({.method = "POST", .path = "/request",
               .headers = {"Authorization: Bearer t", "Content-Type: application/json"},
               .body = R"({"id":")" + id + R"(","url":)" + json_string(url) + R"(,"body":"","path":)" +
                       json_string(destination.string()) + R"(,"action":1})"});
}

// Also false when the folder is missing, so a vanished destination folder does not pass as empty.
bool is_empty_folder(const fs::path& folder) { return fs::is_directory(folder) && fs::is_empty(folder); }

// A tmpfs of `size` mounted at a fresh folder for the life of the object (needs root).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) {
    // folder_ is built before this body runs, so the mount point exists; mounted_ becomes true
    // only when mount exits with 0, and without root it stays false.
    mounted_ = run_program({"/bin/mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder_.path().string()}).status == 0;
  }
  ~SmallDisk() {
    // Unmounts only a successful mount; folder_ is destroyed after this body, so the folder is
    // removed once it is no longer a mount point.
    if (mounted_) run_program({"/bin/umount", folder_.path().string()});
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const fs::path& path() const { return folder_.path(); }

 private:
  TempDir folder_;
  bool mounted_ = false;
};

TEST(EnvironmentFaults, ADiskThatFillsUpFailsTheDownloadAndKeepsNothing) {
  SmallDisk disk("1m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  // Three MiB against a one-MiB tmpfs, so writing the download fails partway.
  std::ofstream(peers().www / "fills-the-disk.bin", std::ios::binary) << random_bytes(3 << 20);
  const auto service = start_debug_service({"http_proxy=http://127.0.0.1:" + std::to_string(peers().nginx_port)});

  const HttpReply reply = download("disk-full", "http://files.vantrel.ai/fills-the-disk.bin", disk.path() / "file.bin");
  EXPECT_EQ(reply.status, 417);
  EXPECT_NE(reply.body.find("No space left on device (os error 28)"), std::string::npos) << reply.body;
  EXPECT_TRUE(is_empty_folder(disk.path())) << "the partial file was left behind";
  // The version route answering afterwards shows the failure left the service serving.
  EXPECT_EQ(send({}).body, R"({"version":"2.2.0"})");
}

TEST(EnvironmentFaults, AnUnreachableProxyFailsTheDownload) {
  const TempDir target;
  std::uint16_t closed_port;
  {
    // Port 0 lets the system pick a free port; closing the listener at once leaves a port with
    // nothing listening on it.
    const LoopbackListener listener = listen_on_loopback(0, 1);
    closed_port = listener.port;
    close(listener.fd);  // nothing listens there any more
  }
  const auto service = start_debug_service({"http_proxy=http://127.0.0.1:" + std::to_string(closed_port)});

  const HttpReply reply = download("no-proxy", "http://files.vantrel.ai/anything.bin", target.path() / "file.bin");
  EXPECT_EQ(reply.status, 417);
  // The connection failure's text reaches the caller in the 417 body, port included.
  EXPECT_NE(reply.body.find("Failed to connect to 127.0.0.1 port " + std::to_string(closed_port)), std::string::npos)
      << reply.body;
  EXPECT_TRUE(is_empty_folder(target.path()));
  EXPECT_EQ(send({}).body, R"({"version":"2.2.0"})");
}

}  // namespace
}  // namespace portwright::testing
