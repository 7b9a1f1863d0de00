#pragma once

// The process-wide logger: events with a level, a target, an optional message and named fields,
// written as one line each to a daily file.

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace portwright::log {

// From least to most verbose; a logger keeps the events up to its maximum level.
enum class Level : std::uint8_t { error, warn, info, debug, trace };

namespace target {
inline constexpr std::string_view service = "portwright::windows_service_impl";
inline constexpr std::string_view server = "portwright::server";
inline constexpr std::string_view actions = "portwright::actions";
inline constexpr std::string_view file = "portwright::file";
// The serving machinery's own events (accept errors), kept apart from the program's targets.
inline constexpr std::string_view http = "portwright::http";
}  // namespace target

// A named value of an event. Text is quoted and escaped; number, display and debug are written as
// they stand (debug values arrive already rendered in their debug form).
struct Field {
  enum class Kind : std::uint8_t { text, number, display, debug };
  std::string_view name;
  Kind kind;
  std::string_view value;
  std::uint64_t number = 0;
};

inline Field text(std::string_view name, std::string_view value) { return {name, Field::Kind::text, value}; }
inline Field number(std::string_view name, std::uint64_t value) { return {name, Field::Kind::number, {}, value}; }
inline Field display(std::string_view name, std::string_view value) { return {name, Field::Kind::display, value}; }
inline Field debug(std::string_view name, std::string_view value) { return {name, Field::Kind::debug, value}; }

// True when the installed logger keeps events of `level`; false before set-up.
bool enabled(Level level) noexcept;

// Writes one event when its level is enabled. Never fails towards the caller.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

// emit with a formatted message; the formatting is skipped when the level is off.
template <class... Args>
void emit_formatted(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level)) emit(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace portwright::log
