// The command line's streams and exit statuses, against the real binary.

#include <gtest/gtest.h>

#include <algorithm>

#include "service_process.hpp"

namespace portwright::testing {
namespace {

// Runs the real binary through ServiceProcess with various argument lists and checks its exit
// status and what lands on standard output and standard error. Help goes to standard output with
// status 0. Usage errors exit with 2 and print the usage on standard error. Unrecognised plain
// words exit with 0 and print nothing. No word at all, or install with no service manager, reports
// on standard error and exits with 0. Debug with a user home keeps the server running until it is
// interrupted. Each test launches its own process, so no state is shared between them.
TEST(CommandLine, HelpGoesToStandardOutput) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const Finished finished = ServiceProcess::run({flag});
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.err, "");
    EXPECT_TRUE(finished.out.starts_with("Usage: portwright [COMMAND] [USER_HOME]\n")) << finished.out;
    // Each argument and the help option listed on a line of its own after the usage line.
    for (const char* listed : {"\n  COMMAND", "\n  USER_HOME", "\n  -h,--help"}) {
      EXPECT_NE(finished.out.find(listed), std::string::npos) << listed;
    }
  }
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
  // Too many positional arguments, unknown options, an option after debug and arguments that are
  // not valid UTF-8 all count as usage errors, unlike the unknown plain words of the next test.
  const std::vector<std::vector<std::string>> cases = {
      {"debug", "home", "third"}, {"--version"}, {"-x"}, {"debug", "--port=1"}, {"\xff\xfe"}, {"debug", "caf\xc3"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const Finished finished = ServiceProcess::run(words);
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(finished.out, "");
    EXPECT_TRUE(finished.err.starts_with("error: ")) << finished.err;
    EXPECT_NE(finished.err.find("Usage: portwright [COMMAND] [USER_HOME]"), std::string::npos) << finished.err;
    EXPECT_NE(finished.err.find("--help"), std::string::npos);
  }
}

TEST(CommandLine, UnknownWordsExitAtOnceInSilence) {
  // Matching is case-sensitive, so Debug and DEBUG are not debug. Serve with an argument is
  // likewise an unknown word, not a usage error.
  for (const auto& words : std::vector<std::vector<std::string>>{{"Debug"}, {"DEBUG"}, {"Install"}, {"serve", "x"}}) {
    SCOPED_TRACE(words[0]);
    const Finished finished = ServiceProcess::run(words);
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err, "");
  }
}

TEST(CommandLine, NoWordExplainsHowToRunTheService) {
  const Finished finished = ServiceProcess::run({});
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.out, "");
  const auto first_line_end = finished.err.find('\n');
  ASSERT_NE(first_line_end, std::string::npos);
  EXPECT_TRUE(finished.err.starts_with("Failed to start: ")) << finished.err;
  // The reason after the prefix must not be empty, so the first newline has to come later than the
  // prefix's end.
  EXPECT_GT(first_line_end, std::string_view("Failed to start: ").size());
  EXPECT_EQ(finished.err.substr(first_line_end + 1),
            "Note: This executable must be run by the Windows Service Manager\n"
            "To install the service, run: portwright.exe install\n"
            "To debug the service, run: portwright.exe debug\n");
}

// The installer's real work is shown under Wine; here it has no service manager to talk to.
TEST(CommandLine, InstallWithoutAServiceManagerSaysSoAndExitsWithZero) {
  for (const auto& words : std::vector<std::vector<std::string>>{{"install"}, {"install", "C:\\Users\\x"}}) {
    const Finished finished = ServiceProcess::run(words);
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.out, "");
    EXPECT_TRUE(finished.err.starts_with("Cannot connect to windows service manager: ")) << finished.err;
    // Exactly one newline, so the message is a single line with nothing after it.
    EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
  }
}

TEST(CommandLine, DebugWithAUserHomeRunsTheServer) {
  ServiceProcess service({"debug", "/home/someone"});
  // The server counts as up only once the port accepts connections. Interrupting it after that
  // must end the process with status 0.
  ASSERT_TRUE(wait_for_port(63368));
  EXPECT_EQ(service.interrupt().status, 0);
}

}  // namespace
}  // namespace portwright::testing
