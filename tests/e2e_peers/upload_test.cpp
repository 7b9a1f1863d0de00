// Uploads through the real binary to radosgw's presigned POST forms, and to a receiver that
// records the raw request.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "http_client.hpp"
#include "peers.hpp"
#include "service_process.hpp"

namespace portwright::testing {
namespace {

std::string random_bytes(std::size_t size) {
  std::mt19937_64 generator(size + 7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Accepts one request on a loopback port, keeps its raw bytes and answers 204.
class RawReceiver {
 public:
  RawReceiver() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    received_ = std::async(std::launch::async, [this] { return receive(); });
  }
  ~RawReceiver() { close(fd_); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
  std::string request() { return received_.get(); }

 private:
  std::string receive() {
    const int connection = accept(fd_, nullptr, nullptr);
    timeval limit{10, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string bytes;
    char chunk[65536];
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || bytes.size() < wanted) {
      const ssize_t count = recv(connection, chunk, sizeof chunk, 0);
      if (count <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(count));
      const auto head_end = bytes.find("\r\n\r\n");
      const auto length_at = bytes.find("Content-Length: ");
      if (wanted == std::string::npos && head_end != std::string::npos && length_at < head_end) {
        wanted = head_end + 4 + std::stoull(bytes.substr(length_at + 16));
      }
    }
    const std::string answer = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
    (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(connection);
    return bytes;
  }

  int fd_;
  std::uint16_t port_ = 0;
  std::future<std::string> received_;
};

class Uploads : public ::testing::TestWithParam<Protocol> {
 protected:
  static void SetUpTestSuite() {
    service_ = std::make_unique<ServiceProcess>(std::vector<std::string>{"debug"});
    ASSERT_TRUE(wait_for_port(63368));
  }
  static void TearDownTestSuite() { service_.reset(); }

  std::string unique(const std::string& stem) { return stem + "-" + name_of(GetParam()) + "-" + std::to_string(counter_++); }

  std::filesystem::path local_file(const std::string& name, const std::string& bytes) {
    const auto path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  HttpReply upload(const std::string& id, const std::string& url, const std::string& fields_json,
                   const std::filesystem::path& path) const {
    const std::string json = R"({"id":")" + id + R"(","url":)" + json_string(url) + R"(,"body":)" +
                             json_string(fields_json) + R"(,"path":)" + json_string(path.string()) + R"(,"action":2})";
    return send({.method = "POST", .path = "/request",
                 .headers = {"Authorization: Bearer unused", "Content-Type: application/json"}, .body = json,
                 .protocol = GetParam()});
  }

  std::string progress(const std::string& id) const {
    return send({.method = "POST", .path = "/progress", .headers = {"Content-Type: application/json"},
                 .body = R"({"id":")" + id + R"("})", .protocol = GetParam()})
        .body;
  }

  TempDir folder_;
  static inline int counter_ = 0;
  static std::unique_ptr<ServiceProcess> service_;
};

std::unique_ptr<ServiceProcess> Uploads::service_;

TEST_P(Uploads, StoresTheFileInTheBucket) {
  const std::string id = unique("stored");
  const std::string bytes = random_bytes(4096 * 500 + 123);
  const auto form = presign_post({.key = "uploads/" + id});
  const HttpReply reply = upload(id, form.url, form.fields_json, local_file(id + ".bin", bytes));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"body":"","success":true})");
  EXPECT_EQ(read_object("uploads/" + id), bytes);
  EXPECT_EQ(progress(id), R"({"total":2048123,"downloaded":2048123,"status":"Complete"})");
  const std::string log = service_->log_text();
  EXPECT_NE(log.find("INFO portwright::file: Uploading uploaded=2048000 file_size=2048123"), std::string::npos);
  EXPECT_NE(log.find("INFO portwright::file: Finished uploading file_name=" + id + ".bin uploaded=2048123 file_size=2048123"),
            std::string::npos);
}

TEST_P(Uploads, AnEmptyFileIsCompleteAtOnce) {
  const std::string id = unique("empty");
  const auto form = presign_post({.key = "uploads/" + id});
  EXPECT_EQ(upload(id, form.url, form.fields_json, local_file(id, "")).status, 200);
  EXPECT_EQ(read_object("uploads/" + id), "");
  EXPECT_EQ(progress(id), R"({"total":0,"downloaded":0,"status":"Complete"})");
}

TEST_P(Uploads, ARefusedFormFailsWithTheStatusWhileProgressIsComplete) {
  const std::string id = unique("refused");
  auto form = presign_post({.key = "uploads/" + id});
  const std::string signature = form.fields.at("signature");
  const std::string wrong = std::string(1, signature[0] == 'A' ? 'B' : 'A') + signature.substr(1);
  const std::string fields = R"({"key":)" + json_string(form.fields.at("key")) + R"(,"AWSAccessKeyId":)" +
                             json_string(form.fields.at("AWSAccessKeyId")) + R"(,"policy":)" +
                             json_string(form.fields.at("policy")) + R"(,"signature":)" + json_string(wrong) + "}";
  const HttpReply reply = upload(id, form.url, fields, local_file(id, "bytes"));
  EXPECT_EQ(reply.status, 417);
  EXPECT_EQ(reply.body, R"({"error":"Failed to upload file. Status: 403 Forbidden"})");
  EXPECT_EQ(read_object("uploads/" + id), std::nullopt);
  EXPECT_EQ(progress(id), R"({"total":5,"downloaded":5,"status":"Complete"})");
}

TEST_P(Uploads, LocalProblemsFailBeforeAnythingIsSent) {
  const std::string missing_id = unique("missing");
  const auto missing = folder_.path() / "not-there.bin";
  EXPECT_EQ(upload(missing_id, "http://127.0.0.1:1/x", "{}", missing).body,
            R"({"error":"Error opening upload file: No such file or directory (os error 2), )" + missing.string() + R"("})");
  EXPECT_EQ(progress(missing_id), R"({"total":null,"downloaded":null,"status":"Unknown"})");

  const std::string unreadable_id = unique("fields");
  const HttpReply reply = upload(unreadable_id, "http://127.0.0.1:1/x", "", local_file(unreadable_id, "abc"));
  EXPECT_EQ(reply.status, 417);
  EXPECT_EQ(reply.body, R"({"error":"EOF while parsing a value at line 1 column 0"})");
  EXPECT_EQ(progress(unreadable_id), R"({"total":3,"downloaded":0,"status":"Queued"})");
}

TEST_P(Uploads, SendsExactlyTheAnnouncedForm) {
  const std::string id = unique("raw");
  const std::string bytes = random_bytes(10000);
  std::filesystem::create_directories(folder_.path() / "clips");
  const auto path = local_file("clips/take 1.mov", bytes);
  RawReceiver receiver;
  const HttpReply reply = upload(id, receiver.url(), R"({"policy":"p","key":"k\\\\x","extra":"x","signature":12})", path);
  const std::string request = receiver.request();
  EXPECT_EQ(reply.status, 200);

  const auto head_end = request.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string head = request.substr(0, head_end);
  const std::string body = request.substr(head_end + 4);
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size())), std::string::npos) << head;
  const auto boundary_at = head.find("Content-Type: multipart/form-data; boundary=");
  ASSERT_NE(boundary_at, std::string::npos) << head;
  const std::string boundary = head.substr(boundary_at + 44, 67);
  const std::string expected = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nk\\\\\\\\x\r\n" +
                               "--" + boundary + "\r\nContent-Disposition: form-data; name=\"policy\"\r\n\r\np\r\n" +
                               "--" + boundary + "\r\nContent-Disposition: form-data; name=\"signature\"\r\n\r\n12\r\n" +
                               "--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"take 1.mov\"\r\n"
                               "Content-Type: video/quicktime\r\n\r\n" +
                               bytes + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(body.size(), expected.size());
  EXPECT_TRUE(body == expected) << "the form differs from the expected bytes";
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, Uploads, ::testing::Values(Protocol::http1, Protocol::http2),
                         [](const auto& info) { return std::string(name_of(info.param)); });

}  // namespace
}  // namespace portwright::testing
