/*
 * Implements the POSIX side of the platform file helpers: finding the running executable and the
 * account's home folder, creating folders, renaming, and a File type that owns one descriptor.
 * Failures become `fail` results, with `os_error_text` for raw errno values and `describe` for
 * std::error_code. A File holds -1 once it is closed or moved from, so close, the destructor and
 * move assignment release each descriptor at most once. Descriptors are opened with O_CLOEXEC, so
 * programs started through exec do not inherit them.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>
#include <utility>

#include "platform/platform.hpp"

namespace portwright::platform {

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  // On Linux this proc link resolves to the running binary's absolute path.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(describe(error));
  return path;
}

Result<std::string> profile_folder() {
  // A non-empty HOME wins; the password database is read only when HOME is unset or empty.
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  // getpwuid_r returns its error number instead of setting errno, hence `os_error_text(error)`. An
  // entry too large for the 16 KiB buffer comes back as ERANGE.
  const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (error != 0) return fail(os_error_text(error));
  // `found` stays null when the user id has no entry in the database.
  if (!found || !entry.pw_dir) return fail("no home folder for this account");
  return std::string(entry.pw_dir);
}

// POSIX paths are plain bytes, so the UTF-8 text passes through unchanged in both directions.
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

Result<void> create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};  // a bare file name's folder: the working one
  std::error_code error;
  // A folder that already exists is not an error.
  std::filesystem::create_directories(folder, error);
  if (error) return fail(describe(error));
  return {};
}

Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) return fail(describe(error));
  return {};
}

Result<File> File::open_append(const std::filesystem::path& path) {
  // O_APPEND sends every write to the current end of the file; mode 0644 applies only when the
  // file is created, less the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  return File(fd);
}

Result<File> File::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  return File(fd);
}

Result<File> File::open_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  // Wrapped before fstat so that each failure return below closes the descriptor.
  File file(fd);
  // POSIX opens a folder for reading; it is refused here as it is on Windows.
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(status.st_mode)) return fail(os_error_text(EISDIR));
  return file;
}

Result<void> File::probe_writable(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  // Opens without O_CREAT, so nothing is created; a missing file counts as writable.
  if (fd < 0 && errno != ENOENT) return fail(os_error_text(errno));
  if (fd >= 0) ::close(fd);
  return {};
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

File::~File() { close(); }

void File::close() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Result<void> File::write(std::string_view bytes) const {
  // Makes exactly one write call: a partial count fails as "short write", and EINTR fails too. Use
  // write_all to retry.
  const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
  if (written < 0) return fail(os_error_text(errno));
  if (static_cast<std::size_t>(written) != bytes.size()) return fail("short write");
  return {};
}

Result<void> File::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(os_error_text(errno));
    // A zero count would leave the loop spinning forever. Example: 10 bytes with 4 written leaves
    // 6 for the next call.
    if (written == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::size_t> File::read(std::span<char> buffer) const {
  ssize_t got;
  do {
    // Retries interrupted reads; 0 means end of file.
    got = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(os_error_text(errno));
  return static_cast<std::size_t>(got);
}

Result<std::uint64_t> File::size() const {
  struct stat status {};
  if (::fstat(static_cast<int>(handle_), &status) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace portwright::platform
