#pragma once

// The download source (nginx) and the S3 upload target (radosgw) that scripts/peers/start runs on
// loopback; ctest starts them once per run for the tests that require the "peers" fixture. What
// nginx serves where is described in scripts/peers/nginx.conf.in.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace portwright::testing {

struct Peers {
  std::uint16_t nginx_port;
  std::filesystem::path www;         // nginx serves this folder at /, whatever the Host
  std::filesystem::path access_log;  // a line per request, with its Host and Authorization
  std::uint16_t s3_port;
  std::string s3_access_key;
  std::string s3_secret_key;
  std::string s3_bucket;
};

// Read once from the peers' peers.env; throws when the peers were not started.
const Peers& peers();

struct PresignRequest {
  std::string key;
  std::optional<std::string> key_prefix{};  // keys the policy admits start with it; the key by default
  int expires_in_seconds = 3600;            // negative for a policy already expired
  std::uint64_t min_size = 0;
  std::uint64_t max_size = std::uint64_t{1} << 30;
  std::optional<std::string> security_token{};  // also named in the policy
};

// A presigned POST form (signature version 2) for the peers' bucket.
struct PresignedPost {
  std::string url;
  std::map<std::string, std::string> fields;
  std::string fields_json;  // the same fields as one JSON object
};

PresignedPost presign_post(const PresignRequest& request);

// Sends the form with `bytes` as its file, as a browser would; returns the HTTP status.
long post_form(const PresignedPost& form, const std::string& bytes);

// The object's bytes (a signed GET), or nothing when the bucket has no such key.
std::optional<std::string> read_object(const std::string& key);

}  // namespace portwright::testing
