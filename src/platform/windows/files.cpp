#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/platform.hpp"
#include "platform/windows/last_error.hpp"
#include "platform/windows/unicode.hpp"

namespace portwright::platform {

namespace {

struct CoTaskMemFreeDeleter {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

// Another part of the program may remove or rename a file while a transfer still holds it open.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// One ReadFile or WriteFile call moves at most a DWORD's worth.
DWORD call_size(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)); }

constexpr std::intptr_t CLOSED = -1;  // INVALID_HANDLE_VALUE

}  // namespace

Result<std::filesystem::path> executable_path() {
  // Paths reach 32767 characters; eight doublings from MAX_PATH cover that.
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return last_error();
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(std::move(buffer));
    }
    buffer.resize(buffer.size() * 2);
  }
  return fail("the executable's path is longer than the system allows");
}

Result<std::string> profile_folder() {
  wchar_t* raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &raw);
  // Freed on failure too, as the call asks.
  const std::unique_ptr<wchar_t, CoTaskMemFreeDeleter> owned(raw);
  if (FAILED(result)) return os_failure(static_cast<std::uint32_t>(result));
  return to_utf8(raw);
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(to_utf16_lossy(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

// Here rather than std::filesystem, whose MinGW runtime turns the system's errors into C ones and
// every failed rename into "Input/output error".
Result<void> create_folders(const std::filesystem::path& folder) {
  if (folder.empty() || CreateDirectoryW(folder.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  // One call per missing folder above, so bounded by the path's depth.
  const auto parent = folder.parent_path();
  if (code == ERROR_PATH_NOT_FOUND && parent != folder) {
    if (auto made = create_folders(parent); !made) return made;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
    code = GetLastError();
  }
  // Another thread may have made it meanwhile; a drive root is refused yet there.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return os_failure(code);
}

Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
  return {};
}

// FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land whole at the end of the file,
// even when another process appends to it too.
Result<File> File::open_append(const std::filesystem::path& path) {
  const HANDLE handle = open_handle(path, FILE_APPEND_DATA, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  return File(reinterpret_cast<Handle>(handle));
}

Result<File> File::create(const std::filesystem::path& path) {
  const HANDLE handle = open_handle(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  return File(reinterpret_cast<Handle>(handle));
}

// Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW refuses a folder (access denied).
Result<File> File::open_read(const std::filesystem::path& path) {
  const HANDLE handle = open_handle(path, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  return File(reinterpret_cast<Handle>(handle));
}

Result<void> File::probe_writable(const std::filesystem::path& path) {
  const HANDLE handle = open_handle(path, GENERIC_WRITE, OPEN_EXISTING);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return {};
  }
  const DWORD code = GetLastError();
  // A missing file, or a missing folder on its way, is what POSIX reports as ENOENT.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return os_failure(code);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, CLOSED)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, CLOSED);
  }
  return *this;
}

File::~File() { close(); }

void File::close() noexcept {
  if (handle_ != CLOSED) CloseHandle(native(handle_));
  handle_ = CLOSED;
}

Result<void> File::write(std::string_view bytes) const {
  // Windows runs the calls on one synchronous handle one at a time; Wine does not, and lines
  // written by several threads at once overwrite each other there. The lock keeps them whole.
  static std::mutex one_write_at_a_time;
  const std::lock_guard lock(one_write_at_a_time);
  DWORD written = 0;
  if (!WriteFile(native(handle_), bytes.data(), call_size(bytes.size()), &written, nullptr)) return last_error();
  if (written != bytes.size()) return fail("short write");
  return {};
}

Result<void> File::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(native(handle_), bytes.data(), call_size(bytes.size()), &written, nullptr)) return last_error();
    if (written == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(written);
  }
  return {};
}

Result<std::size_t> File::read(std::span<char> buffer) const {
  DWORD got = 0;
  if (!ReadFile(native(handle_), buffer.data(), call_size(buffer.size()), &got, nullptr)) return last_error();
  return static_cast<std::size_t>(got);
}

Result<std::uint64_t> File::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(native(handle_), &size)) return last_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace portwright::platform
