#pragma once

// UTF-8 inside the program, UTF-16 wherever text meets a Win32 call.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace portwright::platform {

// Fails on text that is not valid UTF-8.
Result<std::wstring> to_utf16(std::string_view text);
// Fails on text that is not valid UTF-16 (an unpaired surrogate).
Result<std::string> to_utf8(std::wstring_view text);

// For text that must come through whole, such as a path: what is invalid becomes U+FFFD.
std::wstring to_utf16_lossy(std::string_view text);
std::string to_utf8_lossy(std::wstring_view text);

}  // namespace portwright::platform
