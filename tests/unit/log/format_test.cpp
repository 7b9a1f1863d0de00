#include "log/format.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <string>
#include <vector>

namespace portwright::log {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace std::string_view_literals;

constexpr system_clock::time_point morning = sys_days{2025y / January / 31} + 8h + 15min + 42s + 123456us;

struct LineCase {
  const char* name;
  Level level;
  std::string_view message;
  std::vector<Field> fields;
  std::string expected;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class LineFormat : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineFormat, WritesOneWholeLine) {
  const LineCase& line_case = GetParam();
  std::string line;
  append_line(line, morning, line_case.level, target::service, line_case.message, line_case.fields);
  EXPECT_EQ(line, line_case.expected);
}

const std::string prefix = "2025-01-31T08:15:42.123456Z";

INSTANTIATE_TEST_SUITE_P(
    Events, LineFormat,
    ::testing::Values(
        LineCase{"info", Level::info, "Service starting...", {},
                 prefix + "  INFO portwright::windows_service_impl: Service starting...\n"},
        LineCase{"warn", Level::warn, "m", {}, prefix + "  WARN portwright::windows_service_impl: m\n"},
        LineCase{"error", Level::error, "m", {}, prefix + " ERROR portwright::windows_service_impl: m\n"},
        LineCase{"debug", Level::debug, "m", {}, prefix + " DEBUG portwright::windows_service_impl: m\n"},
        LineCase{"trace", Level::trace, "m", {}, prefix + " TRACE portwright::windows_service_impl: m\n"},
        LineCase{"message_and_fields_in_call_order",
                 Level::info,
                 "Moved",
                 {number("bytes", 18446744073709551615u), text("path", "C:\\a b"), display("addr", "127.0.0.1:80"),
                  debug("kind", "Some(\"x\")")},
                 prefix +
                     "  INFO portwright::windows_service_impl: Moved bytes=18446744073709551615 "
                     "path=\"C:\\\\a b\" addr=127.0.0.1:80 kind=Some(\"x\")\n"},
        LineCase{"no_message_starts_with_first_field",
                 Level::info,
                 "",
                 {text("id", "7"), number("n", 0)},
                 prefix + "  INFO portwright::windows_service_impl: id=\"7\" n=0\n"},
        LineCase{"neither_message_nor_fields", Level::info, "", {},
                 prefix + "  INFO portwright::windows_service_impl:\n"},
        LineCase{"message_verbatim_without_quotes", Level::info, "say \"hi\" \\ there", {},
                 prefix + "  INFO portwright::windows_service_impl: say \"hi\" \\ there\n"},
        LineCase{"text_escapes_keep_the_event_on_one_line",
                 Level::info,
                 "",
                 {text("t", "q\" b\\ n\n r\r t\t z\0 esc\x1b del\x7f é"sv)},
                 prefix +
                     "  INFO portwright::windows_service_impl: "
                     "t=\"q\\\" b\\\\ n\\n r\\r t\\t z\\0 esc\\u{1b} del\\u{7f} é\"\n"},
        LineCase{"empty_text_is_quoted", Level::info, "", {text("t", "")},
                 prefix + "  INFO portwright::windows_service_impl: t=\"\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineFormat, DropsSubMicrosecondsWithoutRounding) {
  std::string line;
  append_line(line, sys_days{2025y / December / 31} + 23h + 59min + 59s + 999999999ns, Level::info, target::server,
              "m", {});
  EXPECT_EQ(line, "2025-12-31T23:59:59.999999Z  INFO portwright::server: m\n");
}

struct TimestampCase {
  const char* name;
  sys_time<microseconds> time;
  std::string expected;
};

void PrintTo(const TimestampCase& c, std::ostream* out) { *out << c.name; }

class Timestamp : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(Timestamp, IsWrittenInUtc) {
  std::string text;
  append_timestamp(text, GetParam().time);
  EXPECT_EQ(text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Times, Timestamp,
    ::testing::Values(
        TimestampCase{"epoch", sys_days{1970y / January / 1}, "1970-01-01T00:00:00.000000Z"},
        TimestampCase{"leap_day", sys_days{2024y / February / 29} + 1us, "2024-02-29T00:00:00.000001Z"},
        TimestampCase{"before_epoch_counts_back_from_the_second", sys_days{1970y / January / 1} - 1us,
                      "1969-12-31T23:59:59.999999Z"},
        TimestampCase{"small_year_has_four_digits", sys_days{year{999} / March / 4}, "0999-03-04T00:00:00.000000Z"},
        TimestampCase{"last_four_digit_year", sys_days{year{9999} / December / 31} + 23h,
                      "9999-12-31T23:00:00.000000Z"},
        TimestampCase{"year_above_9999_gets_a_plus", sys_days{year{12345} / June / 7} + 1h + 2min + 3s,
                      "+12345-06-07T01:02:03.000000Z"},
        TimestampCase{"beyond_the_calendar", sys_time<microseconds>::max(), "<unknown time>"},
        TimestampCase{"before_the_calendar", sys_time<microseconds>::min(), "<unknown time>"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace portwright::log
