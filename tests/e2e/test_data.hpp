#pragma once

// Data the end-to-end tests make and compare.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace portwright::testing {

// Bytes that look random but are the same on every run for the same size.
std::string random_bytes(std::size_t size);

// `text` as a JSON string literal, quotes included.
std::string json_string(const std::string& text);

// The lines of `text` that contain `needle`.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle);

// Compares bytes without printing them all when they differ.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);

}  // namespace portwright::testing
