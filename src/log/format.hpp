#pragma once

// The text of a log line: UTC timestamp, padded level, target, message and fields.

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "log/log.hpp"

namespace portwright::log {

// Appends 2025-01-31T08:15:42.123456Z; years above 9999 as "+12345", and "<unknown time>" for a
// time outside the calendar's range.
void append_timestamp(std::string& out, std::chrono::sys_time<std::chrono::microseconds> time);

// Appends one whole event line, ended by "\n". The sub-microsecond part of `time` is dropped.
void append_line(std::string& out, std::chrono::system_clock::time_point time, Level level,
                 std::string_view target, std::string_view message, std::span<const Field> fields);

}  // namespace portwright::log
