#pragma once

// Runs the real binary from a private folder (so its logs/ lands there) and stops it by its pid.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portwright::testing {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Finished {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

class ServiceProcess {
 public:
  // Lets a test place things beside the executable before it starts.
  using Prepare = std::function<void(const std::filesystem::path& folder)>;

  // Copies the binary into a fresh folder and starts it there with `arguments`; the working
  // directory is another fresh folder. A non-zero `open_file_limit` caps the process's descriptors;
  // `environment` ("NAME=value") is added to the process's environment.
  explicit ServiceProcess(std::vector<std::string> arguments, const Prepare& prepare = {}, int open_file_limit = 0,
                          const std::vector<std::string>& environment = {});
  ~ServiceProcess();  // Ctrl-C, then a kill if it lingers
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Runs to the end (bounded by `limit`) and returns what it printed.
  static Finished run(std::vector<std::string> arguments, const Prepare& prepare = {},
                      std::chrono::seconds limit = std::chrono::seconds(10));

  const std::filesystem::path& folder() const { return folder_.path(); }
  const std::filesystem::path& working_directory() const { return working_directory_.path(); }
  std::filesystem::path log_file() const;  // today's (UTC) log file beside the executable
  std::string log_text() const;
  bool running();

  // Waits until the log holds `text` (true) or `limit` passes (false).
  bool wait_for_log(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Sends Ctrl-C and waits for the exit.
  Finished interrupt(std::chrono::seconds limit = std::chrono::seconds(10));

 private:
  Finished wait(std::chrono::milliseconds limit);

  TempDir folder_;
  TempDir working_directory_;
  pid_t pid_ = -1;
};

// Listens on 127.0.0.1:port for the life of the object, so the service finds the port taken.
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

 private:
  int fd_;
};

// Starts `portwright debug` with `environment` added and waits until this very process serves on
// the first port of the range (a stray server there must not stand in for it); throws otherwise.
std::unique_ptr<ServiceProcess> start_debug_service(const std::vector<std::string>& environment = {});

// Runs `command` (the program's path first) to its end, killed after `limit`, in a fresh working
// folder; `environment` ("NAME=value") is added to the test's own.
Finished run_program(const std::vector<std::string>& command, const std::vector<std::string>& environment = {},
                     std::chrono::seconds limit = std::chrono::seconds(60));

// Waits until something accepts connections on 127.0.0.1:port.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10));

std::string read_file(const std::filesystem::path& path);

}  // namespace portwright::testing
