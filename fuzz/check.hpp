#pragma once

// Property checks shared by the fuzz targets: a broken property aborts, which libFuzzer reports
// as a crash and saves the input that caused it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace portwright::fuzz {

inline void require(bool holds, std::string_view property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()), property.data());
  std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Every JSON reader words its problems as "<description> at line L column C".
inline bool ends_with_position(std::string_view text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t digits = 0;
  while (digits < text.size() && is_digit(text[text.size() - 1 - digits])) ++digits;
  if (digits == 0) return false;
  text.remove_suffix(digits);
  if (!text.ends_with(" column ")) return false;
  text.remove_suffix(8);
  digits = 0;
  while (digits < text.size() && is_digit(text[text.size() - 1 - digits])) ++digits;
  return digits > 0 && text.substr(0, text.size() - digits).ends_with(" at line ");
}

}  // namespace portwright::fuzz
