/*
 * Runs install_service against InMemoryServiceManager, with temporary files for its standard
 * output and error and a pause callback that records each duration instead of sleeping. A table of
 * cases sets the manager's state or refusals, then checks the exact printed text, the pauses, the
 * exit status, whether a service is registered afterwards and that every handle was closed.
 * Further tests check the service record that gets created, the order of manager calls and how the
 * executable path is quoted into a command line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "in_memory_service_manager.hpp"
#include "main/windows_service_impl.hpp"
#include "platform/platform.hpp"

namespace portwright::windows_service_impl {
namespace {

using namespace std::chrono_literals;
using platform::ServiceState;
using testing::InMemoryServiceManager;

// Global because the pause callback captures nothing; install clears it before each run.
std::vector<std::chrono::milliseconds> pauses;

// What the installer printed, and how long it meant to wait.
struct Transcript {
  std::string out;
  std::string err;
  std::vector<std::chrono::milliseconds> pauses;
  int status;
};

// Rewinds to read back everything the installer wrote; closing a tmpfile also removes it.
std::string read_back(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

Transcript install(InMemoryServiceManager& manager) {
  pauses.clear();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // Every case expects status 0, including those that print an error.
  const int status = install_service(
      manager, {out, err, [](std::chrono::milliseconds duration) { pauses.push_back(duration); }});
  return {read_back(out), read_back(err), pauses, status};
}

// One refusal shared by many cases; its text appears in the expected error lines.
const Error ACCESS_DENIED = platform::os_failure(5);

struct Case {
  const char* name;
  std::function<void(InMemoryServiceManager&)> arrange;
  std::string out;
  std::string err;
  std::vector<std::chrono::milliseconds> pauses;
  bool registered_after;  // the service exists when the installer is done
};

// Attempts are numbered from 1; two lines read "attempt 1" then "attempt 2".
std::string waiting_lines(int count) {
  std::string lines;
  for (int n = 1; n <= count; ++n) lines += "Waiting for service to be deleted (attempt " + std::to_string(n) + ")\n";
  return lines;
}

// Whole seconds as milliseconds, so they compare equal with the recorded pauses.
std::vector<std::chrono::milliseconds> seconds(std::initializer_list<int> values) {
  std::vector<std::chrono::milliseconds> durations;
  for (int value : values) durations.push_back(std::chrono::seconds(value));
  return durations;
}

// In these cases a 2-second pause follows a stop and a 1-second pause follows the deletion; each
// creation refused as marked for deletion prints a waiting line and pauses another second.
const std::vector<Case> CASES = {
    {"no existing service", [](auto&) {}, "Service created successfully\n", "", {}, true},
    {"running service is stopped, deleted and created again",
     [](auto& m) { m.existing = ServiceState::running; },
     "Service status: Running\nExisting service stopped successfully\nService created successfully\n", "",
     seconds({2, 1}), true},
    {"deletion finishing late makes the installer wait",
     [](auto& m) {
       m.existing = ServiceState::running;
       // Two refused creations: two waiting lines, so pauses 2, 1, 1, 1.
       m.deletion_pending_for = 2;
     },
     "Service status: Running\nExisting service stopped successfully\n" + waiting_lines(2) +
         "Service created successfully\n",
     "", seconds({2, 1, 1, 1}), true},
    {"stopped service is deleted without a stop",
     [](auto& m) { m.existing = ServiceState::stopped; }, "Service status: Stopped\nService created successfully\n", "",
     seconds({1}), true},
    {"paused service counts as not stopped",
     [](auto& m) { m.existing = ServiceState::paused; },
     "Service status: Paused\nExisting service stopped successfully\nService created successfully\n", "",
     seconds({2, 1}), true},
    {"service held open by another program: ten attempts",
     [](auto& m) {
       m.existing = ServiceState::stopped;
       // More refusals than attempts: ten creations fail, nine print a waiting line, and the tenth
       // ends with an error; ten 1-second pauses in all, one after the deletion and one after each
       // of the first nine refusals.
       m.deletion_pending_for = 100;
     },
     "Service status: Stopped\n" + waiting_lines(9),
     "Failed to create service after 10 attempts: " + platform::os_failure(1072).text + "\n",
     seconds({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), false},
    {"no service manager", [](auto& m) { m.refuse_connect = ACCESS_DENIED; }, "",
     "Cannot connect to windows service manager: " + ACCESS_DENIED.text + "\n", {}, false},
    {"existing service cannot be opened",
     [](auto& m) {
       m.existing = ServiceState::running;
       // Open is refused after the first creation finds the service, so the installer prints the
       // error and leaves the service registered.
       m.refuse_open = ACCESS_DENIED;
     },
     "", "Failed to open existing service for status check: " + ACCESS_DENIED.text + "\n", {}, true},
    {"status unknown: deleted without a stop",
     [](auto& m) {
       m.existing = ServiceState::running;
       // With its state unknown the service is not stopped, only deleted and created again, and no
       // status line is printed.
       m.refuse_query = ACCESS_DENIED;
     },
     "Service created successfully\n", "", seconds({1}), true},
    {"stop refused: left as it was",
     [](auto& m) {
       m.existing = ServiceState::running;
       // The refused stop ends the installer before any deletion, so the service stays.
       m.refuse_stop = ACCESS_DENIED;
     },
     "Service status: Running\n", "Failed to stop existing service: " + ACCESS_DENIED.text + "\n", {}, true},
    {"deletion refused",
     [](auto& m) {
       m.existing = ServiceState::stopped;
       // The refused deletion leaves the old service registered and no new one created.
       m.refuse_delete = ACCESS_DENIED;
     },
     "Service status: Stopped\n", "Failed to delete existing service: " + ACCESS_DENIED.text + "\n", {}, true},
    {"other system error on re-creation",
     [](auto& m) {
       m.existing = ServiceState::stopped;
       // A system error other than marked-for-deletion is printed as its bare number, and the
       // service stays deleted.
       m.refuse_creation_after_deletion = ACCESS_DENIED;
     },
     "Service status: Stopped\n", "Unhandled windows api error: 5\n", seconds({1}), false},
    {"record the system cannot take",
     [](auto& m) {
       m.existing = ServiceState::stopped;
       // A refusal without a system code is printed with its own text.
       m.refuse_creation_after_deletion = fail("invalid UTF-8 in the command line");
     },
     "Service status: Stopped\n", "Failed to create service: invalid UTF-8 in the command line\n", seconds({1}),
     false},
};

// A fresh manager per case, with SCOPED_TRACE naming the case in any failure.
TEST(InstallService, EveryBranchSaysWhatItDidAndClosesItsHandles) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    InMemoryServiceManager manager;
    c.arrange(manager);
    const Transcript transcript = install(manager);
    EXPECT_EQ(transcript.out, c.out);
    EXPECT_EQ(transcript.err, c.err);
    EXPECT_EQ(transcript.pauses, c.pauses);
    EXPECT_EQ(transcript.status, 0);
    EXPECT_EQ(manager.existing.has_value(), c.registered_after);
    // Also fails if any call received a handle that was not open at the time.
    EXPECT_TRUE(manager.all_handles_closed());
  }
}

TEST(InstallService, RegistersThisExecutableToStartAutomaticallyWithoutArguments) {
  InMemoryServiceManager manager;
  // A running service makes the first creation fail, so the full path runs: open, query, stop,
  // delete, create.
  manager.existing = ServiceState::running;
  (void)install(manager);

  const auto executable = platform::executable_path();
  ASSERT_TRUE(executable);
  ASSERT_EQ(manager.created.size(), 1u);
  // The record is compared whole; its command line is this executable's own path, converted to
  // UTF-8 and passed through service_command_line.
  EXPECT_EQ(manager.created[0], (platform::ServiceRecord{"VantrelAIPortwright", "Vantrel AI Portwright Service", 0x2,
                                                         0x10, 2, 1,
                                                         service_command_line(platform::path_to_utf8(*executable))}));
  // The access mask the installer asks for when opening the existing service.
  EXPECT_EQ(manager.opened_with, 0x10026u);
  // The installer tries to create first and turns to the existing service only after that creation
  // is refused.
  EXPECT_EQ(manager.calls, (std::vector<std::string>{"connect", "create", "open", "query", "stop", "delete", "create"}));
}

// A path is quoted only when it is empty or holds a space, tab, newline, vertical tab or quote.
// Inside quotes a quote becomes \", backslashes right before a quote are doubled before it, and
// trailing backslashes are doubled before the closing quote: C:\a\\"b gives four backslashes then
// \". An unquoted path keeps its trailing backslash, and non-ASCII characters need no quotes.
TEST(ServiceCommandLine, QuotesOnlyWhatWindowsWouldSplit) {
  const struct {
    std::string_view executable;
    std::string_view command_line;
  } cases[] = {
      {R"(C:\Tools\portwright.exe)", R"(C:\Tools\portwright.exe)"},
      {R"(C:\Program Files\Vantrel\portwright.exe)", R"("C:\Program Files\Vantrel\portwright.exe")"},
      {"", R"("")"},
      {"C:\\a\tb\\portwright.exe", "\"C:\\a\tb\\portwright.exe\""},
      {"C:\\a\nb\\p.exe", "\"C:\\a\nb\\p.exe\""},
      {"C:\\a\vb\\p.exe", "\"C:\\a\vb\\p.exe\""},
      {R"(C:\a"b\p.exe)", R"("C:\a\"b\p.exe")"},
      {R"(C:\a\\"b)", R"("C:\a\\\\\"b")"},
      {R"(C:\odd dir\)", R"("C:\odd dir\\")"},
      {R"(C:\no\quote\needed\)", R"(C:\no\quote\needed\)"},
      {"C:\\Ünïcode\\portwright.exe", "C:\\Ünïcode\\portwright.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(service_command_line(c.executable), c.command_line) << c.executable;
}

}  // namespace
}  // namespace portwright::windows_service_impl
