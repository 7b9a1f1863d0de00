/*
 * Drives Windows programs inside the test's Wine prefix and turns their output into the paths,
 * service states and registry values the tests check. Every helper that touches Wine goes through
 * run, which clears proxy variables from this process's environment and strips carriage returns
 * from output. on_drive_c maps "C:\" paths onto the prefix's drive_c folder; place_executable and
 * profile_folder use it to move between Windows and Linux paths.
 */
#include "wine.hpp"

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace portwright::testing::wine {

namespace fs = std::filesystem;

namespace {

std::string without_carriage_returns(std::string text) {
  // Removing every '\r' turns CR LF into LF, so tests can compare against "\n" text.
  std::erase(text, '\r');
  return text;
}

}  // namespace

fs::path drive_c() { return fs::path(PORTWRIGHT_WINE_PREFIX) / "drive_c"; }

Finished run(const std::vector<std::string>& words, std::chrono::seconds limit) {
  std::vector<std::string> command{PORTWRIGHT_WINE};
  command.insert(command.end(), words.begin(), words.end());
  // A service inherits the environment of the program that started Wine's session: proxies of the
  // test's own environment must not reach it.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    // unsetenv changes this test process's own environment, so the variables stay cleared for
    // every later run.
    unsetenv(name);
  }
  // WINEDEBUG=-all keeps Wine's own messages out of err, which tests compare exactly.
  Finished finished = run_program(
      command, {"WINEPREFIX=" PORTWRIGHT_WINE_PREFIX, "WINEDEBUG=-all", "HOME=" PORTWRIGHT_WINE_PREFIX "/home"}, limit);
  finished.out = without_carriage_returns(std::move(finished.out));
  finished.err = without_carriage_returns(std::move(finished.err));
  return finished;
}

fs::path on_drive_c(std::string_view windows_path) {
  // Only the exact "C:\" prefix is accepted. For example, "C:\portwright\portwright.exe" becomes
  // drive_c/portwright/portwright.exe.
  if (!windows_path.starts_with("C:\\")) throw std::invalid_argument("not on drive C: " + std::string(windows_path));
  std::string relative(windows_path.substr(3));
  std::ranges::replace(relative, '\\', '/');
  return drive_c() / relative;
}

std::string place_executable(std::string_view folder) {
  const std::string windows_path = "C:\\" + std::string(folder) + "\\portwright.exe";
  const fs::path target = on_drive_c(windows_path);
  // Clearing the folder first drops logs from earlier runs and keeps copy_file from failing on an
  // existing target.
  fs::remove_all(target.parent_path());
  fs::create_directories(target.parent_path());
  fs::copy_file(PORTWRIGHT_WINDOWS_EXE, target);
  return windows_path;
}

fs::path profile_folder() {
  const Finished finished = run({"cmd", "/c", "echo", "%USERPROFILE%"});
  return on_drive_c(finished.out.substr(0, finished.out.find('\n')));
}

ServiceQuery query_service() {
  const Finished finished = run({"sc", "query", SERVICE_NAME});
  ServiceQuery query;
  std::smatch match;
  // If sc prints no such lines, for example for an unregistered service, state stays empty and the
  // exit code stays -1.
  if (std::regex_search(finished.out, match, std::regex(R"(STATE\s*:\s*\d+\s+(\w+))"))) query.state = match[1];
  if (std::regex_search(finished.out, match, std::regex(R"(WIN32_EXIT_CODE\s*:\s*(\d+))"))) {
    query.win32_exit_code = std::stoi(match[1]);
  }
  return query;
}

std::string registry_value(std::string_view name) {
  const Finished finished =
      run({"reg", "query", R"(HKLM\System\CurrentControlSet\Services\VantrelAIPortwright)", "/v", std::string(name)});
  std::smatch match;
  // Takes the text after the type column, so "Start REG_DWORD 0x2" yields "0x2". Returns empty
  // when the value is absent.
  if (!std::regex_search(finished.out, match, std::regex(std::string(name) + R"(\s+REG_\w+\s+(.*))"))) return {};
  return match[1];
}

void remove_service() {
  // Both results are ignored: the stop fails when the service is not running, and the delete fails
  // when it is not registered.
  run({"net", "stop", SERVICE_NAME});
  run({"sc", "delete", SERVICE_NAME});
}

}  // namespace portwright::testing::wine
