// Uploads through the real binary to radosgw's presigned POST forms, and to a receiver that
// records the raw request.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "http_client.hpp"
#include "peers.hpp"
#include "raw_receiver.hpp"
#include "service_process.hpp"
#include "test_data.hpp"

namespace portwright::testing {
namespace {

class Uploads : public ::testing::TestWithParam<Protocol> {
 protected:
  static void SetUpTestSuite() { service_ = start_debug_service(); }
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
