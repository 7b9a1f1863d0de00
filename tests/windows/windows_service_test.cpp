// The Windows build under Wine's real service manager: the installer, the service's life, its
// transfers and its failed start.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <thread>

#include "http_client.hpp"
#include "peers.hpp"
#include "raw_receiver.hpp"
#include "test_data.hpp"
#include "wine.hpp"

namespace portwright::testing::wine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Splits on '\n' and drops the newlines. A trailing newline adds no empty last entry because the
// loop ends once start passes the end: "a\nb\n" gives {"a","b"}, while "a\n\nb" keeps the empty
// middle line. Empty text gives no lines, so the size checks below count real lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The log beside an executable placed at `windows_path`, all days together.
std::string log_beside(const std::string& windows_path) {
  // Returns empty text when the logs folder does not exist yet, so the waiters simply poll again.
  // Files are joined in the order the directory lists them.
  std::string text;
  const fs::path logs = on_drive_c(windows_path).parent_path() / "logs";
  if (!fs::exists(logs)) return text;
  for (const auto& entry : fs::directory_iterator(logs)) text += read_file(entry.path());
  return text;
}

// Re-reads every log file every 100 ms until the text appears. Returns false after the limit (20 s
// by default), so an ASSERT_TRUE fails the test instead of hanging it.
bool wait_for_log(const std::string& windows_path, std::string_view text, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (log_beside(windows_path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

constexpr const char* CONNECTIONS_KEY = R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections)";

// Points the machine's WinHTTP proxy setting (what `netsh winhttp set proxy` writes) at a proxy,
// but for the hosts of a bypass list, for the life of the object.
class MachineProxy {
 public:
  MachineProxy(const std::string& proxy, const std::string& bypass) {
    std::string blob = "18000000" "00000000" "02000000";  // settings version, counter, "named proxy"
    for (const std::string& text : {proxy, bypass}) {
      blob += fmt::format("{:02x}000000", text.size());
      for (const unsigned char c : text) blob += fmt::format("{:02x}", c);
    }
    // The result is kept rather than checked here, so the test can assert on its status and print
    // its output.
    set_ = run({"reg", "add", CONNECTIONS_KEY, "/v", "WinHttpSettings", "/t", "REG_BINARY", "/d", blob, "/f"});
  }
  // Copying is deleted so that only one destructor removes the value.
  MachineProxy(const MachineProxy&) = delete;
  MachineProxy& operator=(const MachineProxy&) = delete;
  // Deletes the value whether or not one existed before, and ignores the result.
  ~MachineProxy() { run({"reg", "delete", CONNECTIONS_KEY, "/v", "WinHttpSettings", "/f"}); }

  const Finished& set() const { return set_; }

 private:
  Finished set_;
};

// Waits (bounded) until the service manager shows the service in `state`.
ServiceQuery wait_for_state(std::string_view state) {
  // Polls up to 40 more times, 250 ms apart (about 10 s). It returns the last query even if the
  // state never matched, so the caller's EXPECT shows the actual state.
  ServiceQuery query = query_service();
  for (int round = 0; round < 40 && query.state != state; ++round) {
    std::this_thread::sleep_for(250ms);
    query = query_service();
  }
  return query;
}

// The bearer token is the text the stop test later requires to be absent from the log.
HttpReply post_request(const std::string& json) {
  return send({.method = "POST",
               .path = "/request",
               .headers = {"Authorization: Bearer wine-token", "Content-Type: application/json"},
               .body = json});
}

TEST(WindowsEntry, NoWordFromAConsoleExplainsHowToRunTheService) {
  const std::string exe = place_executable("entry");
  // Runs the executable directly from a console rather than through the service manager.
  const Finished finished = run({exe});
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.out, "");
  const auto lines = lines_of(finished.err);
  // ASSERT rather than EXPECT, so the checks below never index past the lines present.
  ASSERT_EQ(lines.size(), 4u) << finished.err;
  EXPECT_TRUE(lines[0].starts_with("Failed to start: ")) << lines[0];
  EXPECT_NE(lines[0].find("(os error 1063)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "Note: This executable must be run by the Windows Service Manager");
  EXPECT_EQ(lines[2], "To install the service, run: portwright.exe install");
  EXPECT_EQ(lines[3], "To debug the service, run: portwright.exe debug");
}

TEST(WindowsInstaller, CreatesReplacesAndQuotesOnlyPathsThatNeedIt) {
  remove_service();
  // The folder name contains spaces, which is why ImagePath must come back wrapped in quotes.
  const std::string spaced = place_executable(R"(Program Files\Portwright Test)");
  Finished installed = run({spaced, "install"});
  EXPECT_EQ(installed.status, 0);
  EXPECT_EQ(installed.out, "Service created successfully\n");
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(registry_value("ImagePath"), "\"" + spaced + "\"");
  EXPECT_EQ(registry_value("DisplayName"), "Vantrel AI Portwright Service");
  EXPECT_EQ(registry_value("Start"), "0x2");         // automatic
  EXPECT_EQ(registry_value("ErrorControl"), "0x1");  // normal
  EXPECT_EQ(registry_value("Type"), "0x10");         // own process
  EXPECT_EQ(registry_value("ObjectName"), "LocalSystem");

  // Starts the service so that the second install has to stop a running one.
  ASSERT_EQ(run({"net", "start", SERVICE_NAME}).status, 0);
  ASSERT_TRUE(wait_for_log(spaced, "Service status set to Running"));
  EXPECT_EQ(query_service().state, "RUNNING");

  // Again, from a folder without a space, while the service runs.
  const std::string plain = place_executable("portwright");
  // The expected output is: the status, a stop line, zero or more numbered waiting lines, then the
  // creation line.
  installed = run({plain, "install"});
  EXPECT_EQ(installed.status, 0);
  EXPECT_EQ(installed.err, "");
  auto lines = lines_of(installed.out);
  ASSERT_GE(lines.size(), 3u) << installed.out;
  EXPECT_EQ(lines[0], "Service status: Running");
  EXPECT_EQ(lines[1], "Existing service stopped successfully");
  // Line i carries attempt i-1, so lines[2] is attempt 1. The i + 1 bound leaves the last line to
  // the check below.
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i], fmt::format("Waiting for service to be deleted (attempt {})", i - 1));
  }
  EXPECT_EQ(lines.back(), "Service created successfully");
  // Without a space in the path, ImagePath is stored unquoted.
  EXPECT_EQ(registry_value("ImagePath"), plain);
  // Replacing a running service leaves the new one stopped.
  EXPECT_EQ(wait_for_state("STOPPED").state, "STOPPED");

  // A stopped service is replaced without a stop.
  installed = run({plain, "install"});
  // Exact output: no stop line and no waiting lines.
  EXPECT_EQ(installed.out, "Service status: Stopped\nService created successfully\n");
  remove_service();
}

TEST(WindowsService, ServesTransfersUntilStopped) {
  remove_service();
  const std::string exe = place_executable("portwright");
  ASSERT_EQ(run({exe, "install"}).status, 0);
  const MachineProxy proxy(fmt::format("127.0.0.1:{}", peers().nginx_port), "<local>;127.0.0.1");
  ASSERT_EQ(proxy.set().status, 0) << proxy.set().out << proxy.set().err;

  ASSERT_EQ(run({"net", "start", SERVICE_NAME}).status, 0);
  ASSERT_TRUE(wait_for_log(exe, "Service status set to Running"));
  // A request with every field at its default is answered with the version JSON.
  EXPECT_EQ(send({}).body, R"({"version":"2.2.0"})");

  // A download to a path under the profile folder, reached through the system's proxy setting.
  const std::string source = random_bytes(3 << 20);
  std::ofstream(peers().www / "wine-download.bin", std::ios::binary) << source;
  const fs::path downloads = profile_folder() / "Downloads";
  // Removes any earlier copy so that a stale file cannot pass the comparison.
  fs::remove(downloads / "wine-download.bin");
  // In the JSON "~\\" is a single backslash, and "~" resolves to the profile folder checked below.
  // Action 1 is used here for the download and action 2 below for the upload.
  HttpReply reply = post_request(
      R"({"id":"wine-download","url":"http://files.vantrel.ai/wine-download.bin","body":"","path":"~\\Downloads\\wine-download.bin","action":1})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 3 MB strings.
  EXPECT_TRUE(read_file(downloads / "wine-download.bin") == source) << "the downloaded file differs from the source";

  // An upload of a file with a non-ASCII name to a loopback receiver, which bypasses the proxy.
  const std::string upload = random_bytes(100000);
  std::ofstream(downloads / "clip \xc3\xa9t\xc3\xa9.mov", std::ios::binary) << upload;
  RawReceiver receiver;
  reply = post_request(R"({"id":"wine-upload","url":")" + receiver.url() +
                       R"(","body":"{\"key\":\"k\"}","path":"~\\Downloads\\clip \u00e9t\u00e9.mov","action":2})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  const RawRequest received = split_request(receiver.request());
  // The Content-Length header matches the bytes actually received.
  EXPECT_EQ(received.content_length, received.body.size());
  // The part must carry the UTF-8 file name and the .mov content type, with the file's bytes
  // following the part headers directly.
  EXPECT_NE(received.body.find("filename=\"clip \xc3\xa9t\xc3\xa9.mov\"\r\nContent-Type: video/quicktime\r\n\r\n" + upload),
            std::string::npos);

  ASSERT_EQ(run({"net", "stop", SERVICE_NAME}).status, 0);
  EXPECT_TRUE(wait_for_log(exe, "Service stopped"));
  EXPECT_EQ(wait_for_state("STOPPED").state, "STOPPED");

  const std::string log = log_beside(exe);
  // std::string::npos is the largest size_t, so any missing earlier marker makes an EXPECT_LT
  // below fail. "Service stopped" is only ever the larger side, so it needs its own check.
  const auto starting = log.find("Service starting...");
  const auto running = log.find("Service status set to Running");
  const auto shutting_down = log.find("Shutting down service");
  const auto stopped = log.find("Service stopped");
  EXPECT_LT(starting, running);
  EXPECT_LT(running, shutting_down);
  EXPECT_LT(shutting_down, stopped);
  EXPECT_NE(stopped, std::string::npos);
  // No debug or trace level lines, and the token is never logged.
  EXPECT_EQ(log.find(" DEBUG "), std::string::npos);
  EXPECT_EQ(log.find(" TRACE "), std::string::npos);
  EXPECT_EQ(log.find("wine-token"), std::string::npos);
  remove_service();
}

TEST(WindowsService, WithEveryPortTakenStopsWithExitCodeOne) {
  remove_service();
  const std::string exe = place_executable("portwright");
  ASSERT_EQ(run({exe, "install"}).status, 0);
  std::vector<std::unique_ptr<PortHolder>> held;
  // Holds the eleven ports 63368 through 63378 until the test ends.
  for (std::uint16_t port = 63368; port <= 63378; ++port) held.push_back(std::make_unique<PortHolder>(port));

  // The status is not checked; the start's outcome is read from the log and from the service
  // manager.
  run({"net", "start", SERVICE_NAME});
  ASSERT_TRUE(wait_for_log(exe, "Server failed to start"));
  const ServiceQuery query = wait_for_state("STOPPED");
  EXPECT_EQ(query.state, "STOPPED");
  EXPECT_EQ(query.win32_exit_code, 1);
  // The service failed before ever reporting Running.
  EXPECT_EQ(log_beside(exe).find("Service status set to Running"), std::string::npos);
  remove_service();
}

}  // namespace
}  // namespace portwright::testing::wine
