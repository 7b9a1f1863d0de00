/*
 * Wraps text in double quotes for single-line output, giving quotes, backslashes and common
 * control characters named escapes and other control bytes a hex brace escape.
 */
#include "core/escape.hpp"

#include <fmt/format.h>

#include <iterator>

namespace portwright {

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x80 and above pass through, so UTF-8 sequences stay intact.
        if (byte < 0x20 || byte == 0x7f) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
}

}  // namespace portwright
