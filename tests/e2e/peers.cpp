/*
 * Reads the ports and credentials of the loopback peers from peers.env and offers the S3
 * operations the tests need. presign_post runs the presign-post script and parses its JSON.
 * post_form uploads a multipart form. read_object fetches an object with a signed GET. peers()
 * parses the file on its first call and then returns the same object; read_object takes the port,
 * bucket and keys from it. Both HTTP functions go through perform, which sets the shared libcurl
 * options and collects the body.
 */
#include "peers.hpp"

#include <curl/curl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace portwright::testing {

namespace {

namespace fs = std::filesystem;

// Both folders come from build definitions, so the tests look where the build placed the peers and
// their scripts.
const fs::path peers_dir = PORTWRIGHT_PEERS_DIR;
const fs::path peer_scripts = PORTWRIGHT_PEER_SCRIPTS;

// Each line is split at its first '=', so a value may itself contain '='. Lines without '=' are
// skipped, and a repeated name keeps its last value.
std::map<std::string, std::string> read_env(const fs::path& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("no " + path.string() + ": the peers are not running (scripts/peers/start " +
                             peers_dir.string() + ", or ctest's peers fixture, starts them)");
  }
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

Peers load_peers() {
  const auto env = read_env(peers_dir / "peers.env");
  const auto value = [&](const std::string& name) {
    const auto found = env.find(name);
    if (found == env.end()) throw std::runtime_error("peers.env has no " + name);
    return found->second;
  };
  // std::stoi throws on a value that does not start with a number. The cast keeps only the low 16
  // bits, so a value above 65535 wraps instead of throwing.
  const auto port = [&](const std::string& name) { return static_cast<std::uint16_t>(std::stoi(value(name))); };
  return {port("NGINX_PORT"), value("NGINX_WWW"),     value("NGINX_ACCESS_LOG"), port("S3_PORT"),
          value("S3_ACCESS_KEY"), value("S3_SECRET_KEY"), value("S3_BUCKET")};
}

// Runs a program without a shell (no quoting to get wrong) and returns what it printed; throws
// when it fails.
std::string output_of(std::vector<std::string> arguments) {
  std::array<int, 2> pipe_ends{};
  if (pipe(pipe_ends.data()) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdout becomes the pipe's write end and both original ends are closed. stderr is
  // inherited and not captured.
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn takes argv[0] as a path as given, with no PATH search.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its own write end before reading, or read would never see end-of-file
  // after the child exits.
  close(pipe_ends[1]);

  std::string out;
  std::array<char, 4096> buffer;
  for (ssize_t n; spawned == 0 && (n = read(pipe_ends[0], buffer.data(), buffer.size())) > 0;) out.append(buffer.data(), n);
  close(pipe_ends[0]);
  int status = 0;
  // A failed spawn, an abnormal end or a non-zero exit status all throw, with whatever was printed
  // in the message.
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(arguments[0] + " failed: " + out);
  }
  return out;
}

struct CurlReply {
  long status = 0;
  std::string body;
};

// libcurl treats any return value other than size * count as a failed write and aborts the
// transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// Performs what `handle` was set up for; throws when no HTTP reply came.
CurlReply perform(CURL* handle) {
  CurlReply reply;
  char error[CURL_ERROR_SIZE] = "";
  // Proxy settings from the environment are ignored so loopback requests go straight to the peers,
  // and a request gives up after 60 s. An HTTP error status is not a failure here; it is returned
  // in status.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
  if (curl_easy_perform(handle) != CURLE_OK) throw std::runtime_error(std::string("S3 request failed: ") + error);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

}  // namespace

// A function-local static is initialised on the first call. If load_peers throws, the next call
// tries again.
const Peers& peers() {
  static const Peers loaded = load_peers();
  return loaded;
}

PresignedPost presign_post(const PresignRequest& request) {
  std::vector<std::string> arguments{(peer_scripts / "presign-post").string(),
                                     peers_dir.string(),
                                     "--key", request.key,
                                     "--expires", std::to_string(request.expires_in_seconds),
                                     "--min-size", std::to_string(request.min_size),
                                     "--max-size", std::to_string(request.max_size)};
  if (request.key_prefix) arguments.insert(arguments.end(), {"--key-prefix", *request.key_prefix});
  if (request.security_token) arguments.insert(arguments.end(), {"--security-token", *request.security_token});
  const std::string printed = output_of(arguments);

  rapidjson::Document document;
  document.Parse(printed.c_str());
  if (document.HasParseError() || !document.IsObject() || !document.HasMember("url") ||
      !document["url"].IsString() || !document.HasMember("fields") || !document["fields"].IsObject()) {
    throw std::runtime_error("presign-post printed " + printed);
  }
  PresignedPost form{document["url"].GetString(), {}, {}};
  for (const auto& field : document["fields"].GetObject()) {
    form.fields[field.name.GetString()] = field.value.GetString();
  }
  // fields_json is the fields object written back compactly by rapidjson in the member order the
  // script printed. fields, being a std::map, is sorted by name instead.
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  document["fields"].Accept(writer);
  form.fields_json = text.GetString();
  return form;
}

long post_form(const PresignedPost& form, const std::string& bytes) {
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(curl.get()), curl_mime_free);
  // Parts go out in the map's order, sorted by field name, and the file part is added after all of
  // them.
  for (const auto& [name, value] : form.fields) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  // S3 takes the file from the last part.
  curl_mimepart* file = curl_mime_addpart(mime.get());
  curl_mime_name(file, "file");
  curl_mime_filename(file, "upload.bin");
  curl_mime_data(file, bytes.data(), bytes.size());

  curl_easy_setopt(curl.get(), CURLOPT_URL, form.url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
  return perform(curl.get()).status;
}

std::optional<std::string> read_object(const std::string& key) {
  const Peers& s3 = peers();
  const std::string url = "http://127.0.0.1:" + std::to_string(s3.s3_port) + "/" + s3.s3_bucket + "/" + key;
  const std::string user = s3.s3_access_key + ":" + s3.s3_secret_key;
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  // curl signs (version 4) but sends no payload hash of its own, which radosgw requires.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD"), curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Signs with AWS signature version 4 for region us-east-1 and service s3. The access key and
  // secret key go in as user and password on the next line.
  curl_easy_setopt(curl.get(), CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
  curl_easy_setopt(curl.get(), CURLOPT_USERPWD, user.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  CurlReply reply = perform(curl.get());
  // A 404 means the bucket has no such key. Any status other than 200 or 404 throws with the reply
  // body.
  if (reply.status == 404) return std::nullopt;
  if (reply.status != 200) {
    throw std::runtime_error("GET " + key + " answered " + std::to_string(reply.status) + ": " + reply.body);
  }
  return std::move(reply.body);
}

}  // namespace portwright::testing
