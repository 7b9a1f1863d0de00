#pragma once

// The multipart/form-data body of an upload: text parts, then one file part whose bytes are
// streamed between the framing before and after them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace portwright {

struct TextPart {
  std::string_view name;  // written as it stands: the names used need no escaping
  std::string_view value;
};

struct FilePart {
  std::string_view name;
  std::string_view file_name;
  std::string_view content_type;
};

// Every byte of the body but the file's own.
struct MultipartFraming {
  std::string before_file;  // each text part, then the file part's head
  std::string after_file;   // the end of the file part and the closing line
};

// Four random 64-bit numbers as 16 lower-case hex digits each, joined by "-".
std::string random_boundary();

// "multipart/form-data; boundary={boundary}"
std::string form_content_type(std::string_view boundary);

// The body's framing for the text parts in order, then the file part.
MultipartFraming frame_form(std::string_view boundary, std::span<const TextPart> text_parts, const FilePart& file);

// The body's length when the file is empty, counted from the framing itself.
std::uint64_t framing_length(const MultipartFraming& framing);

// The file name a form declares for a local path: its last component split at "\" and "/", or
// "unknown" when there is none, it is "..", or it is not UTF-8.
std::string_view form_file_name(std::string_view file_path);

// A form-field value written as compact JSON, without its leading and trailing double quotes:
// "abc" gives abc, 5 gives 5, and a string's JSON escapes stay.
std::string_view form_text_value(std::string_view compact_json);

}  // namespace portwright
