#pragma once

// Temporary directories, a hand-moved clock and file reading for the log tests.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "log/rolling_file.hpp"

namespace portwright::log::test_support {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using TimePoint = std::chrono::system_clock::time_point;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() /
              fmt::format("portwright-log-test-{:08x}{:08x}", std::random_device{}(), std::random_device{}())) {
    std::filesystem::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A clock that stands still until the test moves it; every copy of its seam shares the time.
class FakeClock {
 public:
  explicit FakeClock(TimePoint start) : now_(std::make_shared<std::atomic<TimePoint>>(start)) {}

  void set(TimePoint time) { now_->store(time); }
  Clock seam() const {
    return [now = now_] { return now->load(); };
  }

 private:
  std::shared_ptr<std::atomic<TimePoint>> now_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline std::set<std::string> file_names(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace portwright::log::test_support
