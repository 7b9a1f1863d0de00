/*
 * Tests read_body_fields, which takes text that must hold exactly one map in a lenient JSON
 * notation and gives each top-level key with its value written back as compact JSON text. Accepted
 * inputs are compared with the whole expected map; rejected inputs with the exact error text,
 * which ends in a line and column. The cases fix the notation accepted (comments, trailing commas,
 * non-finite numbers), how numbers and strings are written back, and a nesting limit of 128.
 */
#include "model/body_fields.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace portwright {
namespace {

// One accepted input with the complete map it must produce.
struct Accepted {
  const char* name;
  std::string text;
  BodyFields expected;
};

// Lets googletest print the case by its name.
void PrintTo(const Accepted& c, std::ostream* out) { *out << c.name; }

class ReadBodyFields : public ::testing::TestWithParam<Accepted> {};

TEST_P(ReadBodyFields, KeepsEachValueAsCompactJson) {
  const Result<BodyFields> fields = read_body_fields(GetParam().text);
  ASSERT_TRUE(fields) << fields.error().text;
  // The whole map is compared, so an extra or missing key fails as well as a wrong value.
  EXPECT_EQ(*fields, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Notation, ReadBodyFields,
    ::testing::Values(
        Accepted{"empty_map", " {} ", {}},
        Accepted{"scalars",
                 R"({"key":"abc","n":5,"neg":-7,"big":18446744073709551615,"min":-9223372036854775808,)"
                 R"("f":1.5,"e":1e2,"huge":1e20,"tiny":-1.5E-7,"t":true,"no":false,"nil":null})",
                 {{"key", R"("abc")"},
                  {"n", "5"},
                  {"neg", "-7"},
                  {"big", "18446744073709551615"},
                  {"min", "-9223372036854775808"},
                  {"f", "1.5"},
                  {"e", "100.0"},
                  {"huge", "1e20"},
                  {"tiny", "-1.5e-7"},
                  {"t", "true"},
                  {"no", "false"},
                  {"nil", "null"}}},
        Accepted{"numbers_read_back_exactly_in_their_shortest_form",
                 R"({"a":0.9130737406249173,"b":0.30000000000000004,"c":0.1})",
                 {{"a", "0.9130737406249173"}, {"b", "0.30000000000000004"}, {"c", "0.1"}}},
        Accepted{"zero_with_any_exponent_is_zero",
                 R"({"a":0e60,"b":0e088,"c":-0.0e-5,"d":[0E3,1e0],"e":/* c */0.00e+12})",
                 {{"a", "0.0"}, {"b", "0.0"}, {"c", "-0.0"}, {"d", "[0.0,1.0]"}, {"e", "0.0"}}},
        Accepted{"nested_values_written_compactly",
                 R"({ "list" : [ 1 , "two" , { "three" : [ ] } ] , "map" : { "k" : { "x" : null } } })",
                 {{"list", R"([1,"two",{"three":[]}])"}, {"map", R"({"k":{"x":null}})"}}},
        Accepted{"strings_keep_their_json_escapes",
                 R"({"path":"C:\\dir","quote":"say \"hi\"","line":"a\nb","nul":"\u0000","e":"\u00e9","slash":"\/"})",
                 {{"path", R"("C:\\dir")"},
                  {"quote", R"("say \"hi\"")"},
                  {"line", R"("a\nb")"},
                  {"nul", R"("\u0000")"},
                  {"e", "\"\u00e9\""},
                  {"slash", R"("/")"}}},
        Accepted{"comments_of_both_kinds",
                 "// policy\n{ /* first */ \"a\" /* before colon */ : /* value */ 1, // end of line\n"
                 "\"b\": [2 /* in a list */] } // after\n/* last */",
                 {{"a", "1"}, {"b", "[2]"}}},
        Accepted{"trailing_commas", R"({"a":[1,2,],"b":{"c":1,},})", {{"a", "[1,2]"}, {"b", R"({"c":1})"}}},
        Accepted{"later_duplicate_replaces_earlier", R"({"a":1,"b":2,"a":"later",})", {{"a", R"("later")"}, {"b", "2"}}},
        Accepted{"non_finite_numbers_become_null",
                 R"({"nan":NaN,"inf":Infinity,"ninf":-Infinity,"short":Inf,"in_list":[NaN,1]})",
                 {{"nan", "null"}, {"inf", "null"}, {"ninf", "null"}, {"short", "null"}, {"in_list", "[null,1]"}}},
        Accepted{"nesting_128_deep",
                 R"({"a":)" + std::string(127, '[') + std::string(127, ']') + "}",
                 {{"a", std::string(127, '[') + std::string(127, ']')}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One rejected input with the exact error text it must produce.
struct Rejected {
  const char* name;
  std::string text;
  std::string description;
};

// Lets googletest print the case by its name.
void PrintTo(const Rejected& c, std::ostream* out) { *out << c.name; }

class RejectBodyFields : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectBodyFields, DescribesTheProblem) {
  const Result<BodyFields> fields = read_body_fields(GetParam().text);
  ASSERT_FALSE(fields);
  EXPECT_EQ(fields.error().text, GetParam().description);
}

// The column is that of the last character read, and 0 at the start of a line or for empty input.
// In the depth cases, `{"a":` takes five columns, so the 128th bracket, the 129th level, sits at
// column 133; ten thousand brackets fail at that same column, so reading stops at the limit.
INSTANTIATE_TEST_SUITE_P(
    Problems, RejectBodyFields,
    ::testing::Values(
        Rejected{"empty", "", "EOF while parsing a value at line 1 column 0"},
        Rejected{"list", "[1]", "invalid type: sequence, expected a map at line 1 column 1"},
        Rejected{"string", R"("a\tb")", R"(invalid type: string "a\tb", expected a map at line 1 column 6)"},
        Rejected{"integer", "-5", "invalid type: integer `-5`, expected a map at line 1 column 2"},
        Rejected{"nan", "NaN", "invalid type: floating point `NaN`, expected a map at line 1 column 3"},
        Rejected{"null", "null", "invalid type: null, expected a map at line 1 column 4"},
        Rejected{"text_after_the_map", "{} x", "trailing characters at line 1 column 4"},
        Rejected{"second_map", "{}\n{}", "trailing characters at line 2 column 1"},
        Rejected{"nul_after_the_map", std::string("{}\0", 3), "trailing characters at line 1 column 3"},
        Rejected{"cut_short", R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        Rejected{"missing_value", R"({"a":})", "expected value at line 1 column 6"},
        Rejected{"missing_colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        Rejected{"lowercase_infinity", R"({"a":inf})", "expected value at line 1 column 6"},
        Rejected{"slash_without_comment", R"({"a":1 /x})", "expected `/` or `*` after `/` at line 1 column 9"},
        Rejected{"open_block_comment", "{\"a\":1} /* open\n", "EOF while parsing a comment at line 2 column 0"},
        Rejected{"nesting_129_deep", R"({"a":)" + std::string(128, '[') + std::string(128, ']') + "}",
                 "recursion limit exceeded at line 1 column 133"},
        Rejected{"ten_thousand_open_brackets", R"({"a":)" + std::string(10'000, '['),
                 "recursion limit exceeded at line 1 column 133"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace portwright
