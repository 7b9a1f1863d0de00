// Start-up, port selection, the log file and Ctrl-C, against the real binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "http_client.hpp"
#include "raw_connection.hpp"
#include "service_process.hpp"

namespace portwright::testing {
namespace {

using namespace std::chrono_literals;

// Splits on '\n' without keeping it; a final newline adds no empty entry, so "a\nb\n" gives {"a",
// "b"}, while "a\n\nb" keeps the empty middle line. When no newline remains, find gives npos and
// substr takes the rest of the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Everything after the timestamp, level included.
std::vector<std::string> events_of(const std::string& log) {
  // The prefix is 28 characters: ten for the date, "T", eight for the time, a dot, six fraction
  // digits, "Z" and a space. substr(28) below drops exactly that, leaving the level padded to five
  // columns, such as " INFO" or "DEBUG".
  static const std::regex timestamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z )");
  std::vector<std::string> events;
  for (const auto& line : lines_of(log)) {
    // A line without the timestamp is reported but still kept, so one bad line shows up without
    // hiding the others.
    EXPECT_TRUE(std::regex_search(line, timestamp)) << line;
    events.push_back(line.substr(28));
  }
  return events;
}

// Expected bind log for trying ports from 63368 up to `bound` inclusive: one DEBUG attempt per
// port, each followed by a WARN if the port is in `taken`. For taken {63368, 63369} and bound
// 63370 that is five lines: attempt, warn, attempt, warn, attempt.
std::vector<std::string> bind_lines(const std::vector<std::uint16_t>& taken, std::uint16_t bound) {
  std::vector<std::string> expected;
  for (std::uint16_t port = 63368; port <= bound; ++port) {
    expected.push_back("DEBUG portwright::server: Attempting to bind to 127.0.0.1:" + std::to_string(port));
    if (std::find(taken.begin(), taken.end(), port) != taken.end()) {
      expected.push_back(" WARN portwright::server: Port " + std::to_string(port) +
                         " unavailable: Address already in use (os error 98)");
    }
  }
  return expected;
}

TEST(Startup, ForegroundRunLogsItsLifeAndStopsOnCtrlC) {
  ServiceProcess service({"debug"});
  // An open port is not enough: the Configuration line is logged after the bind, so the test also
  // waits for it before interrupting, or the expected log below would be incomplete.
  ASSERT_TRUE(wait_for_port(63368));
  ASSERT_TRUE(service.wait_for_log("Configuration"));

  // A Ctrl-C shutdown must exit with 0 and print nothing on either stream; everything goes to the
  // log.
  const Finished finished = service.interrupt();
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err, "");

  // Beside the executable, not in the working directory.
  EXPECT_FALSE(std::filesystem::exists(service.working_directory() / "logs"));
  // The whole log from start to stop, in order; with the first port of the range free, only one
  // bind attempt appears.
  std::vector<std::string> expected = {
      " INFO portwright::windows_service_impl: Starting in debug mode",
      " INFO portwright::server: Starting vantrelai-portwright",
  };
  for (auto& line : bind_lines({}, 63368)) expected.push_back(line);
  expected.push_back(" INFO portwright::server: Successfully bound to 127.0.0.1:63368");
  expected.push_back(
      " INFO portwright::server: Configuration VERSION=2.2.0 bind_address=127.0.0.1:63368 "
      R"(allowed_origins=["https://studio.vantrel.ai", "https://studio.vantrel.dev", )"
      R"("https://hub.vantrel.ai", "https://hub.vantrel.dev"])");
  expected.push_back(" INFO portwright::windows_service_impl: Service stopped");
  EXPECT_EQ(events_of(service.log_text()), expected);
}

TEST(Startup, TakesTheFirstFreePortOfTheRange) {
  // Both holders live to the end of the test, so the first two ports of the range stay taken while
  // the service starts.
  PortHolder first(63368), second(63369);
  ServiceProcess service({"debug"});
  ASSERT_TRUE(wait_for_port(63370));
  ASSERT_TRUE(service.wait_for_log("Configuration"));
  // The version route answering on the third port shows the service really serves there.
  EXPECT_EQ(send({.port = 63370}).body, R"({"version":"2.2.0"})");

  const auto events = events_of(service.log_text());
  std::vector<std::string> expected = bind_lines({63368, 63369}, 63370);
  expected.push_back(" INFO portwright::server: Successfully bound to 127.0.0.1:63370");
  // The first two events are the start-up lines and the bind events follow them; the size check
  // keeps the slice below inside the vector.
  ASSERT_GE(events.size(), 2 + expected.size());
  EXPECT_EQ(std::vector(events.begin() + 2, events.begin() + 2 + expected.size()), expected);
}

TEST(Startup, AllPortsTakenEndsTheServerButNotTheProcess) {
  std::vector<std::unique_ptr<PortHolder>> holders;
  std::vector<std::uint16_t> taken;
  // Takes all eleven ports of the range, 63368 to 63378.
  for (std::uint16_t port = 63368; port <= 63378; ++port) {
    holders.push_back(std::make_unique<PortHolder>(port));
    taken.push_back(port);
  }
  ServiceProcess service({"debug"});
  ASSERT_TRUE(service.wait_for_log("FATAL"));
  // The pause gives a process that would exit after the fatal error time to do so before running()
  // is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(service.running());

  std::string attempts;
  for (std::uint16_t port : taken) {
    // Joins the attempts with ", " and no leading separator, in the form the fatal message uses.
    attempts += (attempts.empty() ? "" : ", ") + std::to_string(port) + " (Address already in use (os error 98))";
  }
  const std::string fatal = "FATAL: All ports in range 63368-63378 are occupied. Attempted ports: [" + attempts +
                            "]. Service cannot start.";
  std::vector<std::string> expected = bind_lines(taken, 63378);
  expected.push_back("ERROR portwright::server: " + fatal);
  const auto events = events_of(service.log_text());
  // Here the count must match exactly: nothing more is logged after the fatal line.
  ASSERT_EQ(events.size(), 2 + expected.size());
  EXPECT_EQ(std::vector(events.begin() + 2, events.end()), expected);

  holders.clear();  // the ports are free now, yet the server is not tried again
  std::this_thread::sleep_for(200ms);
  // With the ports freed, a server that retried would be listening within the pause above, so a
  // short limit is enough.
  EXPECT_FALSE(wait_for_port(63368, 300ms));

  const Finished finished = service.interrupt();
  EXPECT_EQ(finished.status, 0);
  // The fatal message also reaches standard error, not only the log.
  EXPECT_NE(finished.err.find(fatal), std::string::npos) << finished.err;
  EXPECT_NE(service.log_text().find("Service stopped"), std::string::npos);
}

TEST(Startup, ServesOnlyOnTheLoopbackAddress) {
  ServiceProcess service({"debug"});
  ASSERT_TRUE(wait_for_port(63368));
  // Something else may bind the port on the wildcard address, which would fail if we held it.
  const std::string listeners = read_file("/proc/net/tcp");
  // /proc/net/tcp lists local addresses in hexadecimal; the loopback entry for the port must be
  // present and the wildcard entry for the same port absent.
  EXPECT_NE(listeners.find("0100007F:F788"), std::string::npos);  // 127.0.0.1:63368
  EXPECT_EQ(listeners.find("00000000:F788"), std::string::npos);
}

TEST(Startup, AConnectionThatSaysNothingLeavesNoTrace) {
  ServiceProcess service({"debug"});
  ASSERT_TRUE(wait_for_port(63368));
  ASSERT_TRUE(service.wait_for_log("Configuration"));
  const std::string before = service.log_text();
  // The probe itself is the silent connection, so the comparison below shows it added nothing to
  // the log.
  ASSERT_TRUE(wait_for_port(63368));  // connects and closes without a byte
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(service.log_text(), before);
}

TEST(Startup, AcceptFailuresAreLoggedAndServingGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own and misreport once they run out";
#endif
  // A limit of 32 descriptors lets the 40 connections below run the process out, so accept fails.
  ServiceProcess service({"debug"}, {}, /*open_file_limit=*/32);
  ASSERT_TRUE(wait_for_port(63368));
  const std::string error_line = "ERROR portwright::http: accept error: Too many open files (os error 24)\n";
  {
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<RawConnection>(63368));
    ASSERT_TRUE(service.wait_for_log(error_line));
    // The loop pauses a second after each such error instead of spinning.
    std::this_thread::sleep_for(2500ms);
    // With a one-second pause after each error, 2.5 seconds allow about two or three errors; the
    // bounds 2 to 4 leave room for timing while ruling out a loop that spins.
    std::size_t errors = 0;
    const std::string log = service.log_text();
    // Searching again from at + 1 counts every occurrence of the line.
    for (auto at = log.find(error_line); at != std::string::npos; at = log.find(error_line, at + 1)) ++errors;
    EXPECT_GE(errors, 2u);
    EXPECT_LE(errors, 4u);
  }
  // Once the descriptors are back, the loop accepts again after its pause.
  RawConnection later(63368);
  EXPECT_NE(later.echo().find(R"({"version":"2.2.0"})"), std::string::npos);
  EXPECT_TRUE(service.running());
}

TEST(Startup, AnUnwritableLogFolderStopsTheProcess) {
  const Finished finished = ServiceProcess::run({"debug"}, [](const std::filesystem::path& folder) {
    // A regular file named logs beside the executable keeps the log folder from being created.
    std::ofstream(folder / "logs") << "a file where the folder should be";
  });
  // run waits for the process to end by itself, bounded by its ten-second default.
  EXPECT_NE(finished.status, 0);
  EXPECT_NE(finished.err.find("initializing rolling file appender failed"), std::string::npos) << finished.err;
  EXPECT_NE(finished.err.find("failed to create log directory"), std::string::npos) << finished.err;
}

}  // namespace
}  // namespace portwright::testing
