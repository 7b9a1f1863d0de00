#pragma once

// The only interface to the operating system. windows/ and posix/ each implement it;
// nothing outside src/platform calls the OS directly or tests for _WIN32.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"

namespace portwright::platform {

// "{system message} (os error {code})" for an operating-system error code.
std::string os_error_text(int code);

// The system's refusal of a call: its text, with the code kept for callers that act on it.
inline Error os_failure(std::uint32_t code) { return Error{os_error_text(static_cast<int>(code)), code}; }

// os_error_text for system errors; the category's own message for anything else.
std::string describe(const std::error_code& error);

// The process's arguments after the program name, as UTF-8; fails when one is not valid Unicode.
Result<std::vector<std::string>> arguments(int argc, char** argv);

// Full path of the running executable.
Result<std::filesystem::path> executable_path();

// The profile (home) folder of the account the process runs under, as UTF-8 text.
Result<std::string> profile_folder();

// Paths travel as UTF-8 text; these convert at the edge, so non-ASCII names work everywhere.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Creates `folder` and every missing folder above it; a folder already there, or an empty path
// (the working folder), is fine.
Result<void> create_folders(const std::filesystem::path& folder);

// Gives the file at `from` the name `to`, replacing a file of that name.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// An open file, closed when the File goes away.
class File {
 public:
  // For appending; created when missing.
  static Result<File> open_append(const std::filesystem::path& path);
  // For reading; a folder is refused.
  static Result<File> open_read(const std::filesystem::path& path);
  // For writing from the start: created when missing, emptied when present.
  static Result<File> create(const std::filesystem::path& path);
  // Whether `path` could be opened for writing; a missing file counts as writable.
  static Result<void> probe_writable(const std::filesystem::path& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Hands the bytes to the system in one write call.
  Result<void> write(std::string_view bytes) const;
  // Reads the next bytes in one read call; 0 at the end of the file.
  Result<std::size_t> read(std::span<char> buffer) const;
  // The length in bytes, from the file's metadata.
  Result<std::uint64_t> size() const;
  // Writes until every byte is taken; a write that takes none is an error.
  Result<void> write_all(std::string_view bytes) const;

 private:
  using Handle = std::intptr_t;
  explicit File(Handle handle) noexcept : handle_(handle) {}
  void close() noexcept;

  Handle handle_;
};

// Lets a listening socket take a port whose earlier connections linger in TIME_WAIT, which Windows
// allows by default; a port with a live listener stays taken either way.
Result<void> allow_bind_over_time_wait(std::uintptr_t native_socket);

// The system's internet proxy settings that apply to `url`: a list of proxies ("host:port", or
// "scheme=host:port" entries, separated by semicolons or blanks) and the hosts that bypass them.
// Nothing when the system has none for it (always so on POSIX, where the environment rules).
struct ProxySettings {
  std::string proxies;
  std::string bypass;
};
std::optional<ProxySettings> system_proxy_settings(std::string_view url);

// Lowers the calling thread's scheduling priority to the lowest of the normal ones, so that bulk
// work on it yields the processor to the threads that answer requests.
void lower_thread_priority();

// Console Ctrl-C (SIGINT on POSIX, CTRL_C_EVENT on Windows). Install once, then wait.
Result<void> install_ctrl_c_listener();
void wait_for_ctrl_c();

}  // namespace portwright::platform
