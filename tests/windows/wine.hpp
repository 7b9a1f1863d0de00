#pragma once

// The Windows build under Wine, in the prefix that ctest's "wine" fixture made for this run.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "service_process.hpp"

namespace portwright::testing::wine {

inline constexpr const char* SERVICE_NAME = "VantrelAIPortwright";

// The prefix's C: drive.
std::filesystem::path drive_c();

// Runs a Windows program of the prefix (`words` as for cmd: "net", "start", ...) or the path of
// an executable, to its end. Output is returned with CR LF turned into LF.
Finished run(const std::vector<std::string>& words, std::chrono::seconds limit = std::chrono::seconds(90));

// Copies the Windows build to C:\`folder`\portwright.exe and returns that Windows path.
std::string place_executable(std::string_view folder);

// The Linux path of a Windows path on drive C.
std::filesystem::path on_drive_c(std::string_view windows_path);

// The service's state and Win32 exit code as the service manager shows them.
struct ServiceQuery {
  std::string state;  // "RUNNING", "STOPPED", ...
  int win32_exit_code = -1;
};
ServiceQuery query_service();

// A value of the service's registration ("ImagePath", "Start", ...) as `reg query` shows it.
std::string registry_value(std::string_view name);

// The profile folder of Wine's user, on drive C.
std::filesystem::path profile_folder();

// Stops and deletes the service if it is registered, so a test starts from no service.
void remove_service();

}  // namespace portwright::testing::wine
