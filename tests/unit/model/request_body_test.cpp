#include "model/request_body.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <tuple>

namespace portwright {
namespace {

using namespace std::string_literals;

const std::string parse_failed = "Failed to parse the request body as JSON: ";
const std::string does_not_fit = "Failed to deserialize the JSON body into the target type: ";

auto members(const RequestBody& body) { return std::tie(body.id, body.url, body.body, body.path, body.action); }

struct Accepted {
  const char* name;
  std::string json;
  RequestBody expected;
};

void PrintTo(const Accepted& c, std::ostream* out) { *out << c.name; }

class ReadRequestBody : public ::testing::TestWithParam<Accepted> {};

TEST_P(ReadRequestBody, ReadsTheRecord) {
  const BodyRead<RequestBody> read = read_request_body(GetParam().json);
  const auto* body = std::get_if<RequestBody>(&read);
  ASSERT_TRUE(body) << std::get<BodyRejection>(read).text;
  EXPECT_EQ(members(*body), members(GetParam().expected));
}

const std::string deep_128 = R"({"x":)" + std::string(127, '[') + std::string(127, ']');

INSTANTIATE_TEST_SUITE_P(
    Forms, ReadRequestBody,
    ::testing::Values(
        Accepted{"object", R"({"id":"7","url":"https://h/f","body":"{}","path":"~/f","action":1})",
                 {"7", "https://h/f", "{}", "~/f", 1}},
        Accepted{"keys_in_any_order_with_whitespace",
                 "{\n  \"action\" : 2 ,\t\"path\":\"p\",\r\n\"body\":\"\", \"url\":\"u\",\"id\":\"i\"\n}",
                 {"i", "u", "", "p", 2}},
        Accepted{"unknown_keys_skipped_whatever_they_hold",
                 R"({"x":[1,{"id":5},[null]],"id":"i","url":"u","y":{"action":"no","z":{}},"body":"b","path":"p",)"
                 R"("action":0,"ID":true,"w":-1.5e3})",
                 {"i", "u", "b", "p", 0}},
        Accepted{"escapes_decoded_in_keys_and_values",
                 R"({"\u0069d":"a\"b\\c\n\u00e9\ud83d\ude00","url":"\/","body":"","path":"C:\\x","action":-1})",
                 {"a\"b\\c\n\u00e9\U0001F600", "/", "", "C:\\x", -1}},
        Accepted{"positional_array_in_key_order", R"(["i","u","b","p",127])", {"i", "u", "b", "p", 127}},
        Accepted{"text_after_the_document_ignored",
                 R"({"id":"i","url":"u","body":"b","path":"p","action":-128} {"id": trailing)",
                 {"i", "u", "b", "p", -128}},
        Accepted{"nul_after_the_document_ignored", "[\"i\",\"u\",\"b\",\"p\",1]\0[["s, {"i", "u", "b", "p", 1}},
        Accepted{"nesting_128_deep_in_an_unknown_key",
                 deep_128 + R"(,"id":"i","url":"u","body":"b","path":"p","action":1})", {"i", "u", "b", "p", 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Rejected {
  const char* name;
  std::string json;
  unsigned status;
  std::string text;
};

void PrintTo(const Rejected& c, std::ostream* out) { *out << c.name; }

class RejectRequestBody : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectRequestBody, SaysWhy) {
  const BodyRead<RequestBody> read = read_request_body(GetParam().json);
  const auto* rejection = std::get_if<BodyRejection>(&read);
  ASSERT_TRUE(rejection) << "read without error";
  EXPECT_EQ(rejection->status, GetParam().status);
  EXPECT_EQ(rejection->text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    DoesNotFit, RejectRequestBody,
    ::testing::Values(
        Rejected{"missing_body_even_for_a_download", R"({"id":"i","url":"u","path":"p","action":1})", 422,
                 does_not_fit + "missing field `body` at line 1 column 42"},
        Rejected{"first_missing_in_declaration_order", R"({"action":1,"path":"p"})", 422,
                 does_not_fit + "missing field `id` at line 1 column 23"},
        Rejected{"duplicate_key", R"({"id":"a","url":"u","id":"b"})", 422,
                 does_not_fit + "duplicate field `id` at line 1 column 24"},
        Rejected{"array_of_two", R"(["i","u"])", 422,
                 does_not_fit + "invalid length 2, expected struct RequestBody with 5 elements at line 1 column 9"},
        Rejected{"empty_array", "[]", 422,
                 does_not_fit + "invalid length 0, expected struct RequestBody with 5 elements at line 1 column 2"},
        Rejected{"action_above_i8", R"({"action":300})", 422,
                 does_not_fit + "action: invalid value: integer `300`, expected i8 at line 1 column 13"},
        Rejected{"action_just_above_i8", R"({"action":128})", 422,
                 does_not_fit + "action: invalid value: integer `128`, expected i8 at line 1 column 13"},
        Rejected{"action_below_i8", R"({"action":-129})", 422,
                 does_not_fit + "action: invalid value: integer `-129`, expected i8 at line 1 column 14"},
        Rejected{"action_with_fraction", R"({"action":1.0})", 422,
                 does_not_fit + "action: invalid type: floating point `1.0`, expected i8 at line 1 column 13"},
        Rejected{"action_with_exponent", R"({"action":1e2})", 422,
                 does_not_fit + "action: invalid type: floating point `100.0`, expected i8 at line 1 column 13"},
        Rejected{"action_beyond_64_bits", R"({"action":18446744073709551616})", 422,
                 does_not_fit +
                     "action: invalid type: floating point `1.8446744073709552e19`, expected i8 at line 1 column 30"},
        Rejected{"action_as_string", R"({"action":"1"})", 422,
                 does_not_fit + "action: invalid type: string \"1\", expected i8 at line 1 column 13"},
        Rejected{"action_null", R"({"action":null})", 422,
                 does_not_fit + "action: invalid type: null, expected i8 at line 1 column 14"},
        Rejected{"id_integer", R"({"id":5})", 422,
                 does_not_fit + "id: invalid type: integer `5`, expected a string at line 1 column 7"},
        Rejected{"url_map", R"({"url":{"a":1}})", 422,
                 does_not_fit + "url: invalid type: map, expected a string at line 1 column 8"},
        Rejected{"body_sequence", R"({"body":["x"]})", 422,
                 does_not_fit + "body: invalid type: sequence, expected a string at line 1 column 9"},
        Rejected{"path_boolean", R"({"path":false})", 422,
                 does_not_fit + "path: invalid type: boolean `false`, expected a string at line 1 column 13"},
        Rejected{"id_float", R"({"id":-0.5})", 422,
                 does_not_fit + "id: invalid type: floating point `-0.5`, expected a string at line 1 column 10"},
        Rejected{"array_element_by_index", R"(["i","u","b","p","1"])", 422,
                 does_not_fit + "[4]: invalid type: string \"1\", expected i8 at line 1 column 20"},
        Rejected{"top_level_string_quoted_with_escapes", R"("a\"b\n\u0001\\")", 422,
                 does_not_fit +
                     R"(invalid type: string "a\"b\n\u{1}\\", expected struct RequestBody at line 1 column 16)"},
        Rejected{"top_level_integer", "5", 422,
                 does_not_fit + "invalid type: integer `5`, expected struct RequestBody at line 1 column 1"},
        Rejected{"top_level_null", " null", 422,
                 does_not_fit + "invalid type: null, expected struct RequestBody at line 1 column 5"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Malformed, RejectRequestBody,
    ::testing::Values(
        Rejected{"empty", "", 400, parse_failed + "EOF while parsing a value at line 1 column 0"},
        Rejected{"only_whitespace", " \n ", 400, parse_failed + "EOF while parsing a value at line 2 column 1"},
        Rejected{"cut_after_brace", "{", 400, parse_failed + "EOF while parsing an object at line 1 column 1"},
        Rejected{"cut_after_key", R"({"id")", 400, parse_failed + "EOF while parsing an object at line 1 column 5"},
        Rejected{"cut_after_colon", R"({"id":)", 400, parse_failed + "EOF while parsing a value at line 1 column 6"},
        Rejected{"cut_in_string", R"({"id":"i)", 400, parse_failed + "EOF while parsing a string at line 1 column 8"},
        Rejected{"cut_after_bracket", R"({"x":[)", 400, parse_failed + "EOF while parsing a list at line 1 column 6"},
        Rejected{"cut_after_element", R"(["i")", 400, parse_failed + "EOF while parsing a list at line 1 column 4"},
        Rejected{"array_longer_than_the_record", R"(["i","u","b","p",1,2])", 400,
                 parse_failed + "trailing characters at line 1 column 20"},
        Rejected{"trailing_comma_in_object", R"({"id":"i",})", 400, parse_failed + "trailing comma at line 1 column 11"},
        Rejected{"trailing_comma_in_list", R"({"x":[1,]})", 400, parse_failed + "trailing comma at line 1 column 9"},
        Rejected{"missing_colon", R"({"id" "i"})", 400, parse_failed + "expected `:` at line 1 column 7"},
        Rejected{"missing_comma_in_object", R"({"id":"i" "url"})", 400,
                 parse_failed + "expected `,` or `}` at line 1 column 11"},
        Rejected{"missing_comma_in_list", R"({"x":[1 2]})", 400, parse_failed + "expected `,` or `]` at line 1 column 9"},
        Rejected{"key_not_a_string", "{id:1}", 400, parse_failed + "key must be a string at line 1 column 2"},
        Rejected{"comment", R"({/**/"id":"i"})", 400, parse_failed + "key must be a string at line 1 column 2"},
        Rejected{"bare_word", R"({"x":yes})", 400, parse_failed + "expected value at line 1 column 6"},
        Rejected{"nan_literal", R"({"x":NaN})", 400, parse_failed + "expected value at line 1 column 6"},
        Rejected{"misspelt_literal", R"({"x":tru})", 400, parse_failed + "expected ident at line 1 column 9"},
        Rejected{"lone_minus", R"({"x":-})", 400, parse_failed + "invalid number at line 1 column 7"},
        Rejected{"fraction_without_digits", R"({"x":1.})", 400, parse_failed + "invalid number at line 1 column 8"},
        Rejected{"exponent_without_digits", R"({"x":1e+})", 400, parse_failed + "invalid number at line 1 column 9"},
        Rejected{"number_too_big", R"({"x":1e400})", 400, parse_failed + "number out of range at line 1 column 6"},
        Rejected{"unknown_escape", R"({"x":"\q"})", 400, parse_failed + "invalid escape at line 1 column 7"},
        Rejected{"bad_hex_escape", R"({"x":"\u12G4"})", 400, parse_failed + "invalid escape at line 1 column 7"},
        Rejected{"high_surrogate_alone", R"({"x":"\uD800x"})", 400,
                 parse_failed + "lone leading surrogate in hex escape at line 1 column 7"},
        Rejected{"low_surrogate_alone", R"({"id":"\udc00"})", 400,
                 parse_failed + "lone leading surrogate in hex escape at line 1 column 14"},
        Rejected{"raw_tab_in_string", "{\"x\":\"a\tb\"}", 400,
                 parse_failed + "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        Rejected{"raw_newline_in_string", "{\"x\":\"a\nb\"}", 400,
                 parse_failed + "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        Rejected{"raw_nul_in_string", "{\"x\":\"a\0b\"}"s, 400,
                 parse_failed + "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        Rejected{"nul_between_tokens", "{\"x\":1\0}"s, 400, parse_failed + "expected `,` or `}` at line 1 column 7"},
        Rejected{"invalid_utf8_byte_in_string", "{\"x\":\"a\xff\"}", 400,
                 parse_failed + "invalid unicode code point at line 1 column 8"},
        Rejected{"overlong_utf8_in_string", "{\"x\":\"\xc0\xaf\"}", 400,
                 parse_failed + "invalid unicode code point at line 1 column 7"},
        Rejected{"utf8_encoded_surrogate_in_string", "{\"x\":\"\xed\xa0\x80\"}", 400,
                 parse_failed + "invalid unicode code point at line 1 column 7"},
        Rejected{"invalid_utf8_outside_strings", "{\"x\":\xff}", 400, parse_failed + "expected value at line 1 column 6"},
        Rejected{"position_on_a_later_line", "{\n  \"id\": \"i\",\n  \"url\": ?\n}", 400,
                 parse_failed + "expected value at line 3 column 10"},
        Rejected{"nesting_129_deep_in_an_unknown_key", R"({"x":)" + std::string(128, '[') + std::string(128, ']') + "}",
                 400, parse_failed + "recursion limit exceeded at line 1 column 133"},
        Rejected{"ten_thousand_open_brackets_in_an_unknown_key", R"({"x":)" + std::string(10'000, '['), 400,
                 parse_failed + "recursion limit exceeded at line 1 column 133"},
        Rejected{"ten_thousand_open_brackets", std::string(10'000, '['), 422,
                 does_not_fit + "[0]: invalid type: sequence, expected a string at line 1 column 2"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProgressCase {
  const char* name;
  std::string json;
  unsigned status;  // 200: read, and `text` is the id
  std::string text;
};

void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }

class ReadProgressRequestBody : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ReadProgressRequestBody, ReadsTheIdOrSaysWhyNot) {
  const BodyRead<ProgressRequestBody> read = read_progress_request_body(GetParam().json);
  if (const auto* body = std::get_if<ProgressRequestBody>(&read)) {
    EXPECT_EQ(200u, GetParam().status);
    EXPECT_EQ(body->id, GetParam().text);
  } else {
    EXPECT_EQ(std::get<BodyRejection>(read).status, GetParam().status);
    EXPECT_EQ(std::get<BodyRejection>(read).text, GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadProgressRequestBody,
    ::testing::Values(
        ProgressCase{"object", R"({"id":"t-1"})", 200, "t-1"},
        ProgressCase{"unknown_keys_and_trailing_text", R"({"url":[{}],"id":"t","action":1}])", 200, "t"},
        ProgressCase{"positional_array", R"(["t"])", 200, "t"},
        ProgressCase{"missing_id", R"({"ID":"t"})", 422, does_not_fit + "missing field `id` at line 1 column 10"},
        ProgressCase{"duplicate_id", R"({"id":"a","id":"a"})", 422,
                     does_not_fit + "duplicate field `id` at line 1 column 14"},
        ProgressCase{"id_not_a_string", R"({"id":7})", 422,
                     does_not_fit + "id: invalid type: integer `7`, expected a string at line 1 column 7"},
        ProgressCase{
            "empty_array", "[]", 422,
            does_not_fit + "invalid length 0, expected struct ProgressRequestBody with 1 element at line 1 column 2"},
        ProgressCase{"array_too_long", R"(["a","b"])", 400, parse_failed + "trailing characters at line 1 column 8"},
        ProgressCase{"not_a_map", R"("t")", 422,
                     does_not_fit + "invalid type: string \"t\", expected struct ProgressRequestBody at line 1 column 3"},
        ProgressCase{"malformed", R"({"id":"t")", 400, parse_failed + "EOF while parsing an object at line 1 column 9"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace portwright
