#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "platform/platform.hpp"
#include "platform/windows/last_error.hpp"
#include "platform/windows/local_memory.hpp"
#include "platform/windows/unicode.hpp"

namespace portwright::platform {

namespace {

// Lives as long as the process, like the handler that signals it.
HANDLE ctrl_c_received = nullptr;

BOOL WINAPI on_console_control(DWORD event) {
  // Ctrl-Break, closing the console, logoff and shutdown keep the system's default handling.
  if (event != CTRL_C_EVENT) return FALSE;
  SetEvent(ctrl_c_received);
  return TRUE;
}

}  // namespace

// The C runtime's argv is in the ANSI code page; the wide command line is the one that keeps every name.
Result<std::vector<std::string>> arguments(int, char**) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreeDeleter> words(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!words) return last_error();
  std::vector<std::string> converted;
  for (int i = 1; i < count; ++i) {
    auto word = to_utf8(words.get()[i]);
    if (!word) return fail("invalid UTF-8 was detected in one or more arguments");
    converted.push_back(std::move(*word));
  }
  return converted;
}

Result<void> install_ctrl_c_listener() {
  ctrl_c_received = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!ctrl_c_received) return last_error();
  if (!SetConsoleCtrlHandler(on_console_control, TRUE)) return last_error();
  return {};
}

void wait_for_ctrl_c() { WaitForSingleObject(ctrl_c_received, INFINITE); }

// A failure leaves the thread as it was, which costs only responsiveness.
void lower_thread_priority() { (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST); }

}  // namespace portwright::platform
