// The peers that the download and upload tests rely on: nginx serves what a test writes into www,
// also when asked as the service's HTTP proxy, and radosgw checks and stores presigned POST forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "peers.hpp"
#include "test_data.hpp"
#include "raw_connection.hpp"

namespace portwright::testing {
namespace {

// Random bytes: every byte value turns up, so any rewriting of a body shows.

std::string unique_name(const std::string& stem) { return stem + "-" + std::to_string(std::random_device{}()); }

struct ProxiedReply {
  std::string head;  // status line and headers
  std::string body;  // with any chunked coding removed
};

// A cut body comes back as a marker that no expected body equals.
std::string dechunk(std::string_view coded) {
  std::string body;
  // size starts at 1 only to enter the loop; each pass reads a hex size line, appends that many
  // bytes and drops the size line, data and trailing CRLF, ending after the zero-size chunk, so
  // "5\r\nhello\r\n0\r\n\r\n" gives "hello".
  for (std::size_t size = 1; size != 0;) {
    const auto line_end = coded.find("\r\n");
    // No size line left means the reply ended before the zero-size chunk.
    if (line_end == std::string_view::npos) return "(cut chunked body)";
    size = std::stoul(std::string(coded.substr(0, line_end)), nullptr, 16);
    body.append(coded.substr(line_end + 2, size));
    // min keeps remove_prefix inside the view when the data ends early.
    coded.remove_prefix(std::min(coded.size(), line_end + 2 + size + 2));
  }
  return body;
}

// Asks nginx the way the service will through http_proxy: the absolute URL in the request line.
ProxiedReply get_through_proxy(const std::string& path, const std::string& extra_headers = "") {
  // Connects to nginx directly, as the service does when nginx is its proxy.
  RawConnection connection(peers().nginx_port);
  // Connection: close makes nginx end the connection after the reply, so the reply has a clear
  // end.
  EXPECT_TRUE(connection.send("GET http://files.vantrel.ai" + path + " HTTP/1.1\r\nHost: files.vantrel.ai\r\n" +
                              extra_headers + "Connection: close\r\n\r\n"));
  const std::string reply = connection.receive();
  const auto head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) return {reply, ""};
  // The head keeps the CRLF of its last header, so a search for "\r\nName: value\r\n" also matches
  // that last header.
  ProxiedReply split{reply.substr(0, head_end + 2), reply.substr(head_end + 4)};
  if (split.head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string::npos) split.body = dechunk(split.body);
  return split;
}

TEST(Peers, NginxServesWwwThroughTheProxyRoute) {
  // The random suffix keeps names from colliding across runs in the shared www folder.
  const std::string name = unique_name("served") + ".bin";
  const std::string bytes = random_bytes(200'000);
  std::ofstream(peers().www / name, std::ios::binary) << bytes;

  const ProxiedReply whole = get_through_proxy("/" + name);
  EXPECT_TRUE(whole.head.starts_with("HTTP/1.1 200 ")) << whole.head;
  EXPECT_NE(whole.head.find("\r\nContent-Length: 200000\r\n"), std::string::npos) << whole.head;
  // Comparing with == inside EXPECT_TRUE prints only the size on failure, not 200,000 bytes.
  EXPECT_TRUE(whole.body == bytes) << whole.body.size() << " bytes";

  const ProxiedReply chunked = get_through_proxy("/chunked/" + name);
  EXPECT_TRUE(chunked.head.starts_with("HTTP/1.1 200 ")) << chunked.head;
  EXPECT_NE(chunked.head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << chunked.head;
  // The chunked route sends no Content-Length, which the download tests use for their "Failed to
  // get content length" case.
  EXPECT_EQ(chunked.head.find("Content-Length"), std::string::npos) << chunked.head;
  EXPECT_TRUE(chunked.body == bytes) << chunked.body.size() << " bytes";

  const ProxiedReply redirect = get_through_proxy("/redirect/" + name);
  EXPECT_TRUE(redirect.head.starts_with("HTTP/1.1 302 ")) << redirect.head;
  // The Location is a path, not a full URL, so a client must resolve it against the host it asked.
  EXPECT_NE(redirect.head.find("\r\nLocation: /" + name + "\r\n"), std::string::npos) << redirect.head;

  EXPECT_TRUE(get_through_proxy("/status/404").head.starts_with("HTTP/1.1 404 "));
}

TEST(Peers, NginxShowsTheAuthorizationItReceived) {
  // A random token shows the echo and the log entry come from this request, not an earlier one.
  const std::string token = unique_name("Bearer token");
  EXPECT_EQ(get_through_proxy("/whoami", "Authorization: " + token + "\r\n").body, token);

  std::ifstream log(peers().access_log);
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // The logged request line holds the absolute URL, as a proxied request carries it.
  EXPECT_NE(logged.find("\"GET http://files.vantrel.ai/whoami HTTP/1.1\" 200"), std::string::npos) << logged;
  EXPECT_NE(logged.find("host=\"files.vantrel.ai\" authorization=\"" + token + "\""), std::string::npos) << logged;
}

TEST(Peers, RadosgwStoresTheBytesOfAPresignedPost) {
  const std::string key = unique_name("uploads/stored");
  const std::string bytes = random_bytes(300'000);
  const PresignedPost form = presign_post({.key = key, .key_prefix = "uploads/", .security_token = "session-token"});
  // The form must point at the bucket on the local radosgw port and carry exactly five fields,
  // among them the key and the session token.
  EXPECT_EQ(form.url, "http://127.0.0.1:" + std::to_string(peers().s3_port) + "/" + peers().s3_bucket);
  EXPECT_EQ(form.fields.size(), 5u);
  EXPECT_EQ(form.fields.at("key"), key);
  EXPECT_EQ(form.fields.at("x-amz-security-token"), "session-token");
  // fields_json must carry the same policy as the fields map.
  EXPECT_NE(form.fields_json.find("\"policy\":\"" + form.fields.at("policy") + "\""), std::string::npos);

  // 204 is the answer expected for a stored form upload.
  EXPECT_EQ(post_form(form, bytes), 204);
  EXPECT_TRUE(read_object(key) == bytes);
}

TEST(Peers, RadosgwRefusesAFormWhoseSignatureWasChanged) {
  const std::string key = unique_name("uploads/refused");
  PresignedPost form = presign_post({.key = key});
  std::string& signature = form.fields.at("signature");
  // Replaces the first character with a different letter whatever it was, so the signature is
  // certain to change.
  signature[0] = signature[0] == 'A' ? 'B' : 'A';

  EXPECT_EQ(post_form(form, "refused bytes"), 403);
  // A refused form must store nothing under its key.
  EXPECT_EQ(read_object(key), std::nullopt);
}

}  // namespace
}  // namespace portwright::testing
