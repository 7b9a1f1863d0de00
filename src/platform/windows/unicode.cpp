/*
 * Converts between the program's UTF-8 strings and the UTF-16 strings that Win32 calls take. The
 * strict form fails on invalid input, and the lossy form substitutes for it. Both directions use
 * two passes: they ask the system for the output length, size the string to that, then convert
 * into it.
 */
#include "platform/windows/unicode.hpp"

#include <windows.h>

#include <climits>

#include "platform/windows/last_error.hpp"

namespace portwright::platform {

namespace {

Result<std::wstring> widen(std::string_view text, DWORD flags) {
  if (text.empty()) return std::wstring();
  // The Win32 converters take an int length, so longer text cannot be passed to them.
  if (text.size() > INT_MAX) return fail("text too long for the system");
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, flags, text.data(), size, nullptr, 0);
  // A zero length means the conversion failed, for instance on invalid input under the strict
  // flags; empty input never reaches here.
  if (length == 0) return last_error();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, text.data(), size, wide.data(), length);
  return wide;
}

Result<std::string> narrow(std::wstring_view text, DWORD flags) {
  if (text.empty()) return std::string();
  if (text.size() > INT_MAX) return fail("text too long for the system");
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length == 0) return last_error();
  std::string narrowed(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, flags, text.data(), size, narrowed.data(), length, nullptr, nullptr);
  return narrowed;
}

}  // namespace

Result<std::wstring> to_utf16(std::string_view text) { return widen(text, MB_ERR_INVALID_CHARS); }

Result<std::string> to_utf8(std::wstring_view text) { return narrow(text, WC_ERR_INVALID_CHARS); }

// Without error flags, invalid input converts rather than fails, so value_or yields an empty
// string only on other failures, such as oversized text.
std::wstring to_utf16_lossy(std::string_view text) { return widen(text, 0).value_or(std::wstring()); }

std::string to_utf8_lossy(std::wstring_view text) { return narrow(text, 0).value_or(std::string()); }

}  // namespace portwright::platform
