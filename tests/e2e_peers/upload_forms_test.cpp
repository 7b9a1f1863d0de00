// Uploads whose form radosgw judges, and uploads whose raw request is checked byte for byte: sizes
// around the progress log step, files that change while they are sent, secrets in the URL.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "http_client.hpp"
#include "peers.hpp"
#include "raw_receiver.hpp"
#include "service_process.hpp"
#include "test_data.hpp"

namespace portwright::testing {
namespace {

namespace fs = std::filesystem;

std::string error_of(const std::string& json) {
  rapidjson::Document document;
  document.Parse(json.c_str());
  if (document.HasParseError() || !document.IsObject() || !document.HasMember("error") ||
      !document["error"].IsString()) {
    return "<none>";
  }
  return document["error"].GetString();
}

// The form the service must send for the fields {"key":"k"} and a file part, around `bytes`.
std::string expected_form(const std::string& boundary, const std::string& file_name, const std::string& bytes) {
  // Two parts, the field "key" holding "k" and then the file part, each opened by "--" plus the
  // boundary and the whole closed by "--boundary--\r\n". The file bytes sit verbatim between the
  // part's blank line and its CRLF, so a zero-byte file leaves only the framing.
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nk\r\n" + "--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
}

// The boundary the service chose, from the request's Content-Type.
std::string boundary_of(const std::string& head) {
  // The match is exact and case-sensitive, spacing included. For "Content-Type:
  // multipart/form-data; boundary=abc\r\n" the result is "abc".
  const std::string prefix = "Content-Type: multipart/form-data; boundary=";
  const auto at = head.find(prefix);
  if (at == std::string::npos) return "<none>";
  const auto end = head.find("\r\n", at);
  // With no CRLF after the header, npos takes the rest of the head.
  return head.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

// One service process serves the whole suite, so its log grows across tests. Each test gets a
// fresh temporary folder for the local files it uploads.
class UploadForms : public ::testing::Test {
 protected:
  // Every upload goes straight to 127.0.0.1.
  static void SetUpTestSuite() { service_ = start_debug_service({"no_proxy=*", "NO_PROXY=*"}); }
  static void TearDownTestSuite() { service_.reset(); }

  // The counter is static and never reset, so ids are unique only within one run of the test
  // binary.
  static std::string unique(const std::string& stem) { return stem + "-" + std::to_string(counter_++); }

  fs::path local_file(const std::string& name, const std::string& bytes) const {
    const auto path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The form fields travel as a JSON string nested inside the request's JSON, and action 2 asks
  // for an upload. The bearer value is a placeholder.
  static HttpReply upload(const std::string& id, const std::string& url, const std::string& fields_json,
                          const fs::path& path) {
    const std::string json = R"({"id":")" + id + R"(","url":)" + json_string(url) + R"(,"body":)" +
                             json_string(fields_json) + R"(,"path":)" + json_string(path.string()) + R"(,"action":2})";
    return send({.method = "POST", .path = "/request",
                 .headers = {"Authorization: Bearer unused", "Content-Type: application/json"}, .body = json});
  }

  // Returned as raw text because callers compare it whole, so the member order of the reply
  // matters.
  static std::string progress(const std::string& id) {
    return send({.method = "POST", .path = "/progress", .headers = {"Content-Type: application/json"},
                 .body = R"({"id":")" + id + R"("})"})
        .body;
  }

  static std::string written_out() {
    return service_->log_text() + read_file(service_->folder() / "stdout") + read_file(service_->folder() / "stderr");
  }

  TempDir folder_;
  static inline int counter_ = 0;
  static inline std::unique_ptr<ServiceProcess> service_;
};

// Each case has presign_post build a form, and the service must pass on radosgw's verdict word for
// word in its reply.
TEST_F(UploadForms, RadosgwJudgesThePolicy) {
  struct Case {
    std::string name;
    std::function<PresignRequest(const std::string& key)> request;
    std::string reply;
  };
  const std::string stored = R"({"body":"","success":true})";
  const std::string refused = R"({"error":"Failed to upload file. Status: 403 Forbidden"})";
  const Case cases[] = {
      {"expired", [](const std::string& key) { return PresignRequest{.key = key, .expires_in_seconds = -60}; },
       refused},
      {"key outside the policy", [](const std::string& key) { return PresignRequest{.key = key, .key_prefix = "other/"}; },
       refused},
      {"security token in the policy",
       [](const std::string& key) { return PresignRequest{.key = key, .security_token = "session-" + key}; }, stored},
      {"plain", [](const std::string& key) { return PresignRequest{.key = key}; }, stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = unique("policy");
    const std::string key = "uploads/" + id;
    // unique() has already advanced counter_, so every case uploads a different size.
    const std::string bytes = random_bytes(70000 + counter_);
    const auto form = presign_post(c.request(key));
    const HttpReply reply = upload(id, form.url, form.fields_json, local_file(id + ".bin", bytes));
    EXPECT_EQ(reply.body, c.reply);
    // A refused upload must answer 417 and leave no object under the key.
    if (c.reply == stored) {
      EXPECT_EQ(reply.status, 200);
      const auto object = read_object(key);
      ASSERT_TRUE(object.has_value());
      EXPECT_TRUE(same_bytes(*object, bytes));
    } else {
      EXPECT_EQ(reply.status, 417);
      EXPECT_EQ(read_object(key), std::nullopt);
    }
  }
}

TEST_F(UploadForms, TheBodyIsExactlyTheAnnouncedForm) {
  constexpr std::size_t chunk = 4096;
  constexpr std::size_t chunks_per_line = 500;
  // Sizes are zero, 499 chunks (2,043,904 bytes), exactly 500 chunks (2,048,000 bytes) and
  // 777,777, which are on either side of the 500-chunk log step.
  for (const std::size_t size : {std::size_t{0}, chunk * 499, chunk * 500, std::size_t{777777}}) {
    SCOPED_TRACE(size);
    const std::string id = unique("raw");
    const std::string name = id + ".bin";
    const std::string bytes = random_bytes(size);
    // The log is shared across the suite, so only text appended after this offset counts for this
    // size.
    const std::size_t log_before = service_->log_text().size();
    RawReceiver receiver;
    const HttpReply reply = upload(id, receiver.url(), R"({"key":"k"})", local_file(name, bytes));
    const RawRequest request = split_request(receiver.request());
    EXPECT_EQ(reply.status, 200) << reply.body;

    // The body must be sent with a Content-Length, not chunked, and that length must equal the
    // bytes that arrived.
    EXPECT_EQ(request.head.find("Transfer-Encoding"), std::string::npos) << request.head;
    ASSERT_TRUE(request.content_length.has_value()) << request.head;
    EXPECT_EQ(*request.content_length, request.body.size());
    const std::string expected = expected_form(boundary_of(request.head), name, bytes);
    EXPECT_EQ(request.body.size(), expected.size());
    EXPECT_TRUE(same_bytes(request.body, expected));

    // One "Uploading" line per 500 full chunks, counting what was sent so far.
    ASSERT_TRUE(service_->wait_for_log("Finished uploading file_name=" + name));
    // Reading the log only after "Finished uploading" appears means every progress line for this
    // file is already there.
    const auto lines = lines_with(service_->log_text().substr(log_before), "portwright::file: Uploading ");
    // A ceiling division. For 777,777 bytes it gives 190 chunks and so no line, and for 2,048,000
    // bytes it gives 500 chunks and so one line, with uploaded=2048000.
    const std::size_t chunks = (size + chunk - 1) / chunk;
    ASSERT_EQ(lines.size(), chunks / chunks_per_line);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Capped at the file size for a last step that would run past the end.
      const std::size_t uploaded = std::min(size, (i + 1) * chunks_per_line * chunk);
      EXPECT_NE(lines[i].find("Uploading uploaded=" + std::to_string(uploaded) +
                                     " file_size=" + std::to_string(size)), std::string::npos)
          << lines[i];
    }
    // An upload reports its sent bytes under "downloaded" too.
    EXPECT_EQ(progress(id), R"({"total":)" + std::to_string(size) + R"(,"downloaded":)" + std::to_string(size) +
                                R"(,"status":"Complete"})");
  }
}

TEST_F(UploadForms, AFileThatChangesWhileSentIsCutOrRefused) {
  // Far more than the socket buffers on both sides can hold, so that when the receiver has taken
  // the first 64 KiB of the body the service is still reading the file.
  constexpr std::size_t size = std::size_t{32} << 20;
  // Each case writes a fresh copy of these 32 MiB before sending it.
  const std::string bytes = random_bytes(size);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    bool sent;
  };
  // "grows" appends 1 MiB of 'g' bytes and must still send exactly the measured length, while
  // "shrinks" cuts the file to 16 MiB and must be refused.
  const Case cases[] = {
      {"grows", [](const fs::path& path) { std::ofstream(path, std::ios::binary | std::ios::app) << std::string(1 << 20, 'g'); },
       true},
      {"shrinks", [](const fs::path& path) { fs::resize_file(path, size / 2); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = unique("changing");
    const std::string name = id + ".bin";
    const fs::path path = local_file(name, bytes);
    // Once 64 KiB of body has arrived, the receiver stops reading and changes the file on disk
    // while the service is still partway through sending it.
    RawReceiver receiver(RawReceiver::Pause{.after_body_bytes = 64 * 1024, .action = [&] { c.change(path); }});
    const HttpReply reply = upload(id, receiver.url(), R"({"key":"k"})", path);
    const RawRequest request = split_request(receiver.request());
    ASSERT_TRUE(request.content_length.has_value()) << request.head;
    const std::string expected = expected_form(boundary_of(request.head), name, bytes);
    EXPECT_EQ(*request.content_length, expected.size());  // the size measured before sending

    // In both cases the announced length was fixed before the change, and only what follows
    // differs.
    if (c.sent) {
      EXPECT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(request.body.size(), expected.size());
      EXPECT_TRUE(same_bytes(request.body, expected));  // the file as measured, no more
      EXPECT_EQ(progress(id), R"({"total":)" + std::to_string(size) + R"(,"downloaded":)" + std::to_string(size) +
                                  R"(,"status":"Complete"})");
    } else {
      EXPECT_EQ(reply.status, 417);
      const std::string error = error_of(reply.body);
      EXPECT_FALSE(error.empty() || error == "<none>") << reply.body;
      // A clear error says what went wrong with the file, not only that the client gave up.
      EXPECT_EQ(error.find("callback"), std::string::npos) << error;
      EXPECT_LT(request.body.size(), expected.size());  // abandoned, not made up to length
    }
  }
}

TEST_F(UploadForms, APasswordInTheUrlIsNeverWrittenOut) {
  const std::string id = unique("password");
  const std::string password = "Pw-" + id + "-up";
  RawReceiver receiver;
  // The URL carries a user and password in its user-information part, and the receiver listens on
  // loopback.
  const std::string url = "http://ana:" + password + "@127.0.0.1:" + std::to_string(receiver.port()) + "/upload";
  const HttpReply reply = upload(id, url, R"({"key":"k"})", local_file(id + ".bin", "some bytes"));
  const RawRequest request = split_request(receiver.request());
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(request.body.find("some bytes") != std::string::npos);

  // Waiting for the finish line means every log event for this upload has been written before the
  // output is searched.
  ASSERT_TRUE(service_->wait_for_log("Finished uploading file_name=" + id + ".bin"));
  const std::string written = written_out();
  EXPECT_EQ(written.find(password), std::string::npos) << "the password was written out";
  // The URL is still logged, with its host and path.
  const std::string place = "127.0.0.1:" + std::to_string(receiver.port()) + "/upload";
  // Event texts are matched exactly as the service writes them, and each must still show the host,
  // port and path without the password.
  for (const std::string event : {"Recieved request to process_payload", "Starting upload"}) {
    const auto logged = lines_with(written, event);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [&](const std::string& line) { return line.find(place) != std::string::npos; }))
        << event;
  }
}

}  // namespace
}  // namespace portwright::testing
