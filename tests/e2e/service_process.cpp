/*
 * Runs programs as child processes for end-to-end tests and cleans up after them. TempDir gives
 * each run a fresh folder. spawn forks and execs with stdout and stderr sent to files, and
 * wait_for_exit polls until the child is reaped or a time limit passes. ServiceProcess copies the
 * built binary into its folder and starts it there; on destruction it sends SIGINT and then
 * SIGKILL. Its log helpers re-read the day's log file. wait_for_port and PortHolder probe and
 * occupy loopback ports.
 */
#include "service_process.hpp"

#include "loopback.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace portwright::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TempDir::TempDir() {
  std::random_device random;
  // Two random numbers in the name make a clash between concurrent runs unlikely.
  path_ = fs::temp_directory_path() / ("portwright-test-" + std::to_string(random()) + std::to_string(random()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload does not throw, so a failed removal cannot escape the destructor.
  fs::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

pid_t spawn(const fs::path& binary, const std::vector<std::string>& arguments, const fs::path& working_directory,
            const fs::path& out, const fs::path& err, int open_file_limit, const std::vector<std::string>& environment) {
  // Everything the child needs is built before the fork: after it, only system calls.
  std::vector<std::string> words{binary.filename().string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables(environment);
  // The given entries come before the inherited environment in envp.
  for (char** inherited = environ; *inherited; ++inherited) variables.emplace_back(*inherited);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_fd = open("/dev/null", O_RDONLY);
    // Distinct exit codes tell setup failures apart: 126 for the files or the working directory,
    // 125 for the file limit, and 127 when execve fails.
    if (out_fd < 0 || err_fd < 0 || null_fd < 0 || chdir(working_directory.c_str()) != 0) _exit(126);
    if (open_file_limit > 0) {
      const rlimit limit{static_cast<rlim_t>(open_file_limit), static_cast<rlim_t>(open_file_limit)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    // Stdin comes from /dev/null, so the child reads end-of-file rather than the test's input.
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// The exit status (or 128 + signal) once `pid` has ended within `limit`; the child is reaped.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Returns shell-style codes: a normal exit gives its status, and death by signal 9 gives 137.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

std::string utc_date() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

}  // namespace

ServiceProcess::ServiceProcess(std::vector<std::string> arguments, const Prepare& prepare, int open_file_limit,
                               const std::vector<std::string>& environment) {
  const fs::path binary = folder() / "portwright";
  fs::copy_file(PORTWRIGHT_BINARY, binary);
  // prepare can place files in the folder before the process starts.
  if (prepare) prepare(folder());
  pid_ = spawn(binary, arguments, working_directory(), folder() / "stdout", folder() / "stderr", open_file_limit,
               environment);
}

ServiceProcess::~ServiceProcess() {
  // A graceful SIGINT gets 5 s; only a process still running after that is killed.
  if (pid_ > 0) interrupt(5s);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait(5s);
  }
}

Finished ServiceProcess::run(std::vector<std::string> arguments, const Prepare& prepare, std::chrono::seconds limit) {
  ServiceProcess process(std::move(arguments), prepare);
  return process.wait(limit);
}

Finished ServiceProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return {-1, "", ""};
  const auto status = wait_for_exit(pid_, limit);
  if (!status) return {-1, "", ""};
  // Clearing pid_ marks the child as reaped, so later calls return -1 and the destructor sends no
  // signal. A timed-out wait keeps pid_ so the caller can try again.
  pid_ = -1;
  return {*status, read_file(folder() / "stdout"), read_file(folder() / "stderr")};
}

Finished ServiceProcess::interrupt(std::chrono::seconds limit) {
  if (pid_ > 0) kill(pid_, SIGINT);
  return wait(limit);
}

bool ServiceProcess::running() {
  if (pid_ <= 0) return false;
  // si_pid is zeroed first and stays 0 when the child has not exited, and that is what running
  // reports as true.
  siginfo_t info{};
  // Looks without reaping, so wait() still collects the exit status.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// The file name carries the UTC date at the time of the call, so a call on a later day reads a
// different file.
fs::path ServiceProcess::log_file() const { return folder() / "logs" / ("portwright.log." + utc_date()); }

std::string ServiceProcess::log_text() const { return read_file(log_file()); }

// Re-reads the whole log every 20 ms until text appears or the limit passes.
bool ServiceProcess::wait_for_log(std::string_view text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (log_text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Occupies the port with a listener with backlog 8, and throws when the port cannot be taken.
PortHolder::PortHolder(std::uint16_t port) : fd_(listen_on_loopback(port, 8).fd) {}

PortHolder::~PortHolder() { close(fd_); }

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // A successful connect means something is listening; the socket is closed at once.
    if (const int fd = connect_to_loopback(port); fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

Finished run_program(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                     std::chrono::seconds limit) {
  const TempDir folder;
  const pid_t pid = spawn(command.front(), {command.begin() + 1, command.end()}, folder.path(), folder.path() / "stdout",
                          folder.path() / "stderr", 0, environment);
  auto status = wait_for_exit(pid, limit);
  // A program still running at the limit is killed and given 5 s to be reaped; -1 is reported if
  // even that fails.
  if (!status) {
    kill(pid, SIGKILL);
    status = wait_for_exit(pid, 5s);
  }
  return {status ? *status : -1, read_file(folder.path() / "stdout"), read_file(folder.path() / "stderr")};
}

std::unique_ptr<ServiceProcess> start_debug_service(const std::vector<std::string>& environment) {
  auto service = std::make_unique<ServiceProcess>(std::vector<std::string>{"debug"}, ServiceProcess::Prepare{}, 0,
                                                  environment);
  // The log line is taken as the sign that the service is ready on its fixed port.
  if (!service->wait_for_log("Successfully bound to 127.0.0.1:63368")) {
    throw std::runtime_error("the service did not take 127.0.0.1:63368; is another server holding it?");
  }
  return service;
}

}  // namespace portwright::testing
