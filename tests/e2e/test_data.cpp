/*
 * Helpers the end-to-end tests share: pseudo-random bytes that repeat for the same size, JSON
 * string quoting, picking out lines, and a gtest comparison that reports the two sizes and the
 * first differing offset instead of printing the bytes.
 */
#include "test_data.hpp"

#include <algorithm>
#include <random>
#include <sstream>

namespace portwright::testing {

std::string random_bytes(std::size_t size) {
  // Seeding with the size makes each size give the same bytes on every run; each byte is one
  // 64-bit draw cut down to a char.
  std::mt19937_64 generator(size);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Only a quote or a backslash gets a backslash in front, so the text C:\x becomes "C:\\x".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // Given both ranges, mismatch stops at the shorter end, so when one string is a prefix of the
  // other the shorter length is reported as the first differing byte.
  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected; they differ from byte " << (differ.first - actual.begin());
}

}  // namespace portwright::testing
