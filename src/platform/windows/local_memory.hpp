#pragma once

#include <windows.h>

namespace portwright::platform {

// For std::unique_ptr over memory that the system allocated for the caller with LocalAlloc.
struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

}  // namespace portwright::platform
