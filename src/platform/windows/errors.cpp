#include <windows.h>

#include <fmt/format.h>

#include <memory>

#include "platform/platform.hpp"
#include "platform/windows/last_error.hpp"
#include "platform/windows/local_memory.hpp"
#include "platform/windows/unicode.hpp"

namespace portwright::platform {

std::string os_error_text(int code) {
  wchar_t* raw = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(raw);
  if (length == 0) return fmt::format("Unknown error {} (os error {})", code, code);
  std::string message = to_utf8_lossy(std::wstring_view(raw, length));
  // System messages end in "\r\n", some with a space before it.
  message.erase(message.find_last_not_of(" \t\r\n") + 1);
  return fmt::format("{} (os error {})", message, code);
}

// Win32 and socket codes come in the system category; errno values from the C runtime come in
// the generic one and are described by the runtime.
std::string describe(const std::error_code& error) {
  if (error.category() == std::system_category()) return os_error_text(error.value());
  return error.message();
}

Error last_error() { return os_failure(GetLastError()); }

}  // namespace portwright::platform
