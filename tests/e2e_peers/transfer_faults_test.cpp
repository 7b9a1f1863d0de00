// Downloads that go wrong on the way: a source that drops the connection mid-body, redirects to
// other hosts and other schemes, secrets in URLs and tokens, and progress while a download runs.

#include <gtest/gtest.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "http_client.hpp"
#include "loopback.hpp"
#include "peers.hpp"
#include "service_process.hpp"
#include "test_data.hpp"

namespace portwright::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Distinctive, so that finding it anywhere in the service's output means it was written there.
const std::string token = "tok-5d1e9c2a-must-stay-unlogged";
const std::string refusal = "Downloads are only allowed if they originate from vantrel";

// The text of a member of a JSON object, or "<none>" when the reply is no such object.
std::string member(const std::string& json, const char* name) {
  rapidjson::Document document;
  document.Parse(json.c_str());
  if (document.HasParseError() || !document.IsObject() || !document.HasMember(name) || !document[name].IsString()) {
    return "<none>";
  }
  return document[name].GetString();
}

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Every scheme goes to `port`, so that nothing the service fetches can leave the machine.
std::vector<std::string> proxied_to(std::uint16_t port) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  return {"http_proxy=" + proxy, "https_proxy=" + proxy, "HTTPS_PROXY=" + proxy, "all_proxy=" + proxy,
          "ALL_PROXY=" + proxy,  "ftp_proxy=" + proxy,   "no_proxy=",            "NO_PROXY="};
}

std::string download_json(const std::string& id, const std::string& url, const fs::path& path) {
  return R"({"id":")" + id + R"(","url":)" + json_string(url) + R"(,"body":"","path":)" + json_string(path.string()) +
         R"(,"action":1})";
}

HttpReply download(const std::string& id, const std::string& url, const fs::path& path,
                   Protocol protocol = Protocol::http1) {
  return send({.method = "POST", .path = "/request",
               .headers = {"Authorization: Bearer " + token, "Content-Type: application/json"},
               .body = download_json(id, url, path), .protocol = protocol});
}

std::string progress(const std::string& id, Protocol protocol = Protocol::http1) {
  return send({.method = "POST", .path = "/progress", .headers = {"Content-Type: application/json"},
               .body = R"({"id":")" + id + R"("})", .protocol = protocol})
      .body;
}

bool wait_for_status(const std::string& id, const std::string& status) {
  for (int round = 0; round < 500; ++round) {
    if (member(progress(id), "status") == status) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The service's whole output: its log and what it printed.
std::string everything_written(const ServiceProcess& service) {
  return service.log_text() + read_file(service.folder() / "stdout") + read_file(service.folder() / "stderr");
}

// An HTTP proxy of the test's own that answers every request with a script: `first`, then, once
// the test releases it when `hold` is set, `rest`; then it closes the connection.
class ScriptedSource {
 public:
  struct Script {
    std::string first;
    std::string rest;
    bool hold = false;
  };

  ScriptedSource() {
    const auto listener = listen_on_loopback(0, 8);
    fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }

  ~ScriptedSource() {
    thread_.request_stop();
    release();
    thread_.join();
    close(fd_);
  }

  std::uint16_t port() const { return port_; }

  void play(Script script) {
    const std::lock_guard lock(mutex_);
    script_ = std::move(script);
    released_ = false;
  }

  void release() {
    {
      const std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  std::vector<std::string> heads() const {
    const std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd waiting{fd_, POLLIN, 0};
      if (poll(&waiting, 1, 100) != 1) continue;
      const int connection = accept(fd_, nullptr, nullptr);
      if (connection < 0) continue;
      answer(connection);
      close(connection);
    }
  }

  void answer(int connection) {
    timeval limit{5, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t count = recv(connection, chunk, sizeof chunk, 0);
      if (count <= 0) return;
      head.append(chunk, static_cast<std::size_t>(count));
    }
    Script script;
    {
      const std::lock_guard lock(mutex_);
      heads_.push_back(head);
      script = script_;
    }
    send_all(connection, script.first);
    if (script.hold) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 20s, [this] { return released_; });
    }
    send_all(connection, script.rest);
  }

  static void send_all(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  int fd_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Script script_;                  // guarded by mutex_
  bool released_ = false;          // guarded by mutex_
  std::vector<std::string> heads_;  // guarded by mutex_
  std::jthread thread_;
};

// The bearer token is never written by the service, whatever a test did with it.
void expect_token_unwritten(const ServiceProcess& service) {
  EXPECT_EQ(everything_written(service).find(token), std::string::npos) << "the bearer token was written out";
}

// Downloads from nginx, reached as any host through the proxy.
class FromNginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = start_debug_service(proxied_to(peers().nginx_port)); }
  static void TearDownTestSuite() { service_.reset(); }
  void TearDown() override {
    if (service_) expect_token_unwritten(*service_);
  }

  static std::string serve(const std::string& name, const std::string& bytes) {
    std::ofstream(peers().www / name, std::ios::binary) << bytes;
    return name;
  }

  // Unique across runs too: the access log lasts as long as the peers.
  static std::string unique(const std::string& stem) { return stem + "-" + run_ + "-" + std::to_string(counter_++); }

  // The access log lines of requests whose request line holds `needle`; waits a little for
  // nginx, which logs a request after answering it.
  static std::vector<std::string> access_lines(const std::string& needle) {
    for (int round = 0; round < 100; ++round) {
      auto found = lines_with(read_file(peers().access_log), needle);
      if (!found.empty()) return found;
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

  TempDir target_;
  static inline int counter_ = 0;
  static inline const std::string run_ = std::to_string(std::random_device{}());
  static inline std::unique_ptr<ServiceProcess> service_;
};

TEST_F(FromNginx, ARedirectToAnotherHostDropsTheToken) {
  struct Case {
    std::string host;
    std::string authorization;  // as the landing request carried it, and /whoami wrote it to the file
    std::string logged;         // as the access log shows it: nginx writes "-" for none
  };
  const Case cases[] = {
      {"files.vantrel.ai", "Bearer " + token, "Bearer " + token},
      {"elsewhere.example", "", "-"},
      {"hub.vantrel.ai", "", "-"},  // another host of the maker's is still another host
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string id = unique("redirected");
    const std::string landing = "http://" + c.host + "/whoami?tag=" + id;
    const auto destination = target_.path() / (id + ".txt");
    const HttpReply reply = download(id, "http://files.vantrel.ai/to/http/" + c.host + "/whoami?tag=" + id, destination);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(read_file(destination), c.authorization);
    const auto landed = access_lines("\"GET " + landing + " ");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_NE(landed[0].find("host=\"" + c.host + "\" authorization=\"" + c.logged + "\""), std::string::npos)
        << landed[0];
  }
}

TEST_F(FromNginx, OnlyHttpAndHttpsAreSpoken) {
  // Served, so that a client that did fetch it through the proxy would succeed.
  const std::string served = serve(unique("scheme") + ".bin", "served bytes");
  const std::string urls[] = {
      "ftp://files.vantrel.ai/" + served,
      "gopher://files.vantrel.ai/" + served,
      "http://files.vantrel.ai/to/ftp/files.vantrel.ai/" + served,
      "http://files.vantrel.ai/to/file/localhost/etc/hostname",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const std::string id = unique("scheme");
    const fs::path folder = target_.path() / id;
    fs::create_directories(folder);
    const auto destination = folder / "kept.bin";
    std::ofstream(destination) << "old bytes";
    const HttpReply reply = download(id, url, destination);
    EXPECT_EQ(reply.status, 417);
    const std::string error = member(reply.body, "error");
    EXPECT_FALSE(error.empty() || error == "<none>") << reply.body;
    EXPECT_NE(error, refusal);  // the maker's host passes the origin check; the scheme is what fails
    EXPECT_FALSE(error.starts_with("Failed to download file.")) << "an answer came back: " << error;
    EXPECT_EQ(read_file(destination), "old bytes");
    EXPECT_EQ(entries(folder), std::set<std::string>{"kept.bin"});
  }
}

TEST_F(FromNginx, APasswordInTheUrlIsNeverWrittenOut) {
  struct Case {
    std::string user_information;
    std::string password;
  };
  const std::string id = unique("password");
  const Case cases[] = {
      {"ana:Pw-" + id + "-a", "Pw-" + id + "-a"},
      {":Pw-" + id + "-b", "Pw-" + id + "-b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_information);
    const std::string name = serve(unique("secret") + ".bin", "payload for " + c.password);
    const auto destination = target_.path() / name;
    const HttpReply reply = download(name, "http://" + c.user_information + "@files.vantrel.ai/" + name, destination);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(read_file(destination), "payload for " + c.password);

    const std::string written = everything_written(*service_);
    EXPECT_EQ(written.find(c.password), std::string::npos) << "the password was written out";
    // The URL itself is still logged, with its host and path.
    for (const std::string event : {"Recieved request to process_payload", "Starting download"}) {
      const auto logged = lines_with(written, event);
      EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
        return line.find("files.vantrel.ai/" + name) != std::string::npos;
      })) << event;
    }
  }
}

// Progress of a running download, asked on connections of its own.
class ProgressFromNginx : public FromNginx, public ::testing::WithParamInterface<Protocol> {};

TEST_P(ProgressFromNginx, StatusesRunInOrderToComplete) {
  const std::string id = unique(std::string("watched-") + name_of(GetParam()));
  // 128 KiB at 64 KiB/s: about two seconds in which to see it run.
  serve(id, std::string(128 * 1024, 'w'));
  auto running = std::async(std::launch::async, [&] {
    return download(id, "http://files.vantrel.ai/slow/" + id, target_.path() / (id + ".bin"), GetParam());
  });

  const std::vector<std::string> order{"Unknown", "Queued", "Active", "Complete"};
  std::vector<std::string> seen;
  const auto look = [&] {
    const std::string status = member(progress(id, GetParam()), "status");
    if (seen.empty() || seen.back() != status) seen.push_back(status);
  };
  for (int round = 0; round < 1500 && running.wait_for(10ms) != std::future_status::ready; ++round) look();
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  const HttpReply reply = running.get();
  look();

  EXPECT_EQ(reply.status, 200) << reply.body;
  const std::string sequence = ::testing::PrintToString(seen);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "Complete") << sequence;
  EXPECT_TRUE(std::find(seen.begin(), seen.end(), "Queued") != seen.end() ||
              std::find(seen.begin(), seen.end(), "Active") != seen.end())
      << sequence;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const auto before = std::find(order.begin(), order.end(), seen[i - 1]);
    const auto after = std::find(order.begin(), order.end(), seen[i]);
    EXPECT_TRUE(after != order.end() && before < after) << sequence;
  }
  EXPECT_EQ(progress(id, GetParam()),
            R"({"total":131072,"downloaded":131072,"status":"Complete"})");
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, ProgressFromNginx, ::testing::Values(Protocol::http1, Protocol::http2),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// Downloads from a source of the test's own, which answers as its script says.
class FromScriptedSource : public ::testing::Test {
 protected:
  void SetUp() override { service_ = start_debug_service(proxied_to(source_.port())); }
  void TearDown() override {
    expect_token_unwritten(*service_);
    service_.reset();  // before the source, which it may still be talking to
  }

  static std::string announcing(std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }

  ScriptedSource source_;
  std::unique_ptr<ServiceProcess> service_;
  TempDir target_;
};

TEST_F(FromScriptedSource, AFailedDownloadLeavesTheDestinationAsItWas) {
  const std::string body = random_bytes(100000);
  struct Case {
    std::string name;
    std::string answer;
    std::optional<std::string> existing;  // the destination's bytes before the download
    long status;
  };
  const Case cases[] = {
      {"cut mid-body over a file", announcing(100000) + body.substr(0, 1000), "old bytes", 417},
      {"cut mid-body, no file before", announcing(100000) + body.substr(0, 1000), std::nullopt, 417},
      {"cut in the head", "HTTP/1.1 200 OK\r\nContent-Len", "old bytes", 417},
      {"whole body over a file", announcing(1000) + body.substr(0, 1000), "old bytes", 200},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "scripted-" + std::to_string(index++);
    const fs::path folder = target_.path() / id;
    fs::create_directories(folder);
    const auto destination = folder / "file.bin";
    if (c.existing) std::ofstream(destination, std::ios::binary) << *c.existing;
    source_.play({.first = c.answer, .rest = ""});

    const HttpReply reply = download(id, "http://files.vantrel.ai/" + id + ".bin", destination);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      EXPECT_TRUE(same_bytes(read_file(destination), body.substr(0, 1000)));
      EXPECT_EQ(entries(folder), std::set<std::string>{"file.bin"});
      continue;
    }
    const std::string error = member(reply.body, "error");
    EXPECT_FALSE(error.empty() || error == "<none>") << reply.body;
    if (c.existing) {
      EXPECT_TRUE(same_bytes(read_file(destination), *c.existing));
      EXPECT_EQ(entries(folder), std::set<std::string>{"file.bin"});  // no temporary file left beside it
    } else {
      EXPECT_EQ(entries(folder), std::set<std::string>{});
    }
    EXPECT_NE(member(progress(id), "status"), "Complete");
  }
  // Each request came to the source as a proxied request for the maker's host.
  const auto heads = source_.heads();
  ASSERT_EQ(heads.size(), std::size(cases));
  EXPECT_TRUE(heads[0].starts_with("GET http://files.vantrel.ai/scripted-0.bin HTTP/1.1\r\n")) << heads[0];
}

TEST_F(FromScriptedSource, TheDestinationIsReplacedOnlyOnceTheWholeBodyIsIn) {
  const std::string body = random_bytes(100000);
  const auto destination = target_.path() / "held.bin";
  std::ofstream(destination, std::ios::binary) << "old bytes";
  source_.play({.first = announcing(body.size()) + body.substr(0, 1000), .rest = body.substr(1000), .hold = true});
  auto running = std::async(std::launch::async, [&] {
    return download("held", "http://files.vantrel.ai/held.bin", destination);
  });

  // The first bytes have arrived and the rest is held back.
  EXPECT_TRUE(wait_for_status("held", "Active"));
  EXPECT_TRUE(same_bytes(read_file(destination), "old bytes"));
  source_.release();

  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  const HttpReply reply = running.get();
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(same_bytes(read_file(destination), body));
  EXPECT_EQ(entries(target_.path()), std::set<std::string>{"held.bin"});
  EXPECT_EQ(progress("held"), R"({"total":100000,"downloaded":100000,"status":"Complete"})");
}

}  // namespace
}  // namespace portwright::testing
