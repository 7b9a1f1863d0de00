# Cross-compiles for 64-bit Windows with MinGW-w64's POSIX-threads compilers, whose C++ runtime
# has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PORTWRIGHT_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PORTWRIGHT_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PORTWRIGHT_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${PORTWRIGHT_MINGW_HOST}-windres)

# Headers and libraries come only from the MinGW-w64 sysroot and the prefix of Windows builds
# (scripts/windows-deps), never from the build machine's; programs such as node come from it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PORTWRIGHT_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${PORTWRIGHT_MINGW_HOST} ${PORTWRIGHT_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
