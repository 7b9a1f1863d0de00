#pragma once

// The media type an upload declares for a file, named by the file name's extension.

#include <span>
#include <string_view>

namespace portwright {

struct MediaTypeEntry {
  std::string_view extension;  // lower case
  std::string_view media_type;
};

// Every extension that mime-db knows, sorted by extension; generated at build time by
// scripts/media-types.mjs.
std::span<const MediaTypeEntry> media_type_table();

// The type for the text after the last "." of `file_name`, ignoring ASCII case. A name without
// "." or whose only "." is its first character (".profile") has no extension; no extension or an
// unknown one gives "application/octet-stream".
std::string_view media_type_for(std::string_view file_name);

}  // namespace portwright
