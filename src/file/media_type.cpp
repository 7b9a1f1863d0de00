/*
 * Maps a file name's last extension to a media type by binary search in a table ordered by
 * lowercased bytes, falling back to the octet-stream type.
 */
#include "file/media_type.hpp"

#include <algorithm>

#include "core/ascii.hpp"

namespace portwright {
namespace {

constexpr std::string_view unknown_media_type = "application/octet-stream";

// Unsigned so that the order matches the byte-wise order of the table.
unsigned char lower_byte(char c) { return static_cast<unsigned char>(ascii_lower(c)); }

bool less_ignoring_case(std::string_view left, std::string_view right) {
  return std::ranges::lexicographical_compare(left, right, {}, lower_byte, lower_byte);
}

}  // namespace

std::string_view media_type_for(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // A leading dot, as in ".profile", marks a hidden name rather than an extension.
  if (dot == std::string_view::npos || dot == 0) {
    return unknown_media_type;
  }
  const std::string_view extension = file_name.substr(dot + 1);
  const auto table = media_type_table();
  // Requires the table to be sorted under the same case-insensitive byte order.
  const auto entry =
      std::ranges::lower_bound(table, extension, less_ignoring_case, &MediaTypeEntry::extension);
  // lower_bound only finds the first entry that is not smaller, so an exact case-insensitive match
  // is confirmed here.
  if (entry == table.end() || less_ignoring_case(extension, entry->extension)) {
    return unknown_media_type;
  }
  return entry->media_type;
}

}  // namespace portwright
