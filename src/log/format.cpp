/*
 * Renders one log event as text. Each line holds a UTC timestamp with microseconds, the level
 * padded to five characters, the target, the optional message, and name=value fields, ended by a
 * newline. append_line drives the helpers and appends to a string the caller owns, so one buffer
 * can be reused across events.
 */
#include "log/format.hpp"

#include <fmt/format.h>

#include <array>
#include <iterator>

#include "core/escape.hpp"

namespace portwright::log {

namespace {

using namespace std::chrono;

// These are the bounds of std::chrono::year; a day outside them is written as a placeholder rather
// than converted to a year_month_day.
constexpr sys_days first_formattable_day{year::min() / January / 1};
constexpr sys_days last_formattable_day{year::max() / December / 31};

std::string_view padded_name(Level level) {
  static constexpr std::array<std::string_view, 5> names{"ERROR", " WARN", " INFO", "DEBUG", "TRACE"};
  // Level's values 0 to 4 index these names in order; the leading spaces pad WARN and INFO to five
  // characters so that lines align.
  return names[static_cast<std::size_t>(level)];
}

void append_value(std::string& out, const Field& field) {
  switch (field.kind) {
    // Only text values are quoted and escaped; the other kinds are written as they stand.
    case Field::Kind::text: append_quoted(out, field.value); break;
    case Field::Kind::number: fmt::format_to(std::back_inserter(out), "{}", field.number); break;
    case Field::Kind::display:
    case Field::Kind::debug: out += field.value; break;
  }
}

}  // namespace

void append_timestamp(std::string& out, sys_time<microseconds> time) {
  const sys_days day = floor<days>(time);
  if (day < first_formattable_day || day > last_formattable_day) {
    out += "<unknown time>";
    return;
  }
  const year_month_day date{day};
  // day is time floored to midnight, so this difference is always under 24 hours.
  const hh_mm_ss time_of_day{time - day};
  const int year = static_cast<int>(date.year());
  const auto sink = std::back_inserter(out);
  if (year > 9999) {
    fmt::format_to(sink, "+{}", year);
  } else if (year < 0) {
    // The width of 5 counts the minus sign, so year -1 is written as "-0001".
    fmt::format_to(sink, "{:05}", year);  // sign and four digits
  } else {
    fmt::format_to(sink, "{:04}", year);
  }
  fmt::format_to(sink, "-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<unsigned>(date.month()),
                 static_cast<unsigned>(date.day()), time_of_day.hours().count(), time_of_day.minutes().count(),
                 time_of_day.seconds().count(), time_of_day.subseconds().count());
}

void append_line(std::string& out, system_clock::time_point time, Level level, std::string_view target,
                 std::string_view message, std::span<const Field> fields) {
  append_timestamp(out, floor<microseconds>(time));
  out += ' ';
  out += padded_name(level);
  out += ' ';
  out += target;
  out += ':';
  // With no message, the fields follow the colon directly.
  if (!message.empty()) {
    out += ' ';
    out += message;
  }
  for (const Field& field : fields) {
    out += ' ';
    out += field.name;
    out += '=';
    append_value(out, field);
  }
  out += '\n';
}

}  // namespace portwright::log
