/*
 * Builds the pieces of a multipart/form-data upload body: a random boundary, the Content-Type
 * value that names it, and the framing text sent before and after the streamed file bytes.
 * frame_form writes each text part and then the file part's head into before_file, and the closing
 * delimiter into after_file. That is why framing_length plus the file's size is the whole body
 * length. form_file_name and form_text_value derive the strings the form declares from a local
 * path and from compact JSON.
 */
#include "file/multipart.hpp"

#include <boost/locale/utf.hpp>
#include <fmt/format.h>

#include <iterator>
#include <random>

namespace portwright {

namespace {

constexpr std::string_view unknown_file_name = "unknown";
constexpr std::string_view separators = "/\\";

std::uint64_t random_u64(std::random_device& source) {
  // The first draw is shifted into the high 32 bits and OR-ed with the second, so four calls give
  // the boundary's four 16-digit groups.
  return (static_cast<std::uint64_t>(source()) << 32) | source();
}

// The quoted-string of RFC 7578 as browsers write it.
std::string escaped_file_name(std::string_view file_name) {
  std::string escaped;
  escaped.reserve(file_name.size());
  for (const char c : file_name) {
    // A backslash goes before each backslash, double quote, CR or LF, so `a"b` becomes `a\"b` and
    // cannot close the quoted filename early.
    if (c == '\\' || c == '"' || c == '\r' || c == '\n') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool is_utf8(std::string_view text) {
  using utf8 = boost::locale::utf::utf_traits<char>;
  for (auto at = text.begin(); at != text.end();) {
    const auto code_point = utf8::decode(at, text.end());
    // decode advances `at` on every call, so the loop ends at text.end() or at the first malformed
    // or truncated sequence.
    if (code_point == boost::locale::utf::illegal || code_point == boost::locale::utf::incomplete) return false;
  }
  return true;
}

}  // namespace

std::string random_boundary() {
  std::random_device source;
  return fmt::format("{:016x}-{:016x}-{:016x}-{:016x}", random_u64(source), random_u64(source),
                     random_u64(source), random_u64(source));
}

std::string form_content_type(std::string_view boundary) {
  return fmt::format("multipart/form-data; boundary={}", boundary);
}

MultipartFraming frame_form(std::string_view boundary, std::span<const TextPart> text_parts, const FilePart& file) {
  MultipartFraming framing;
  auto before = std::back_inserter(framing.before_file);
  for (const TextPart& part : text_parts) {
    fmt::format_to(before, "--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary, part.name,
                   part.value);
  }
  fmt::format_to(before,
                 "--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n",
                 boundary, file.name, escaped_file_name(file.file_name), file.content_type);
  // The CRLF ends the file's content, and the boundary followed by "--" closes the whole body.
  framing.after_file = fmt::format("\r\n--{}--\r\n", boundary);
  return framing;
}

std::uint64_t framing_length(const MultipartFraming& framing) {
  return framing.before_file.size() + framing.after_file.size();
}

std::string_view form_file_name(std::string_view file_path) {
  // Trailing separators are skipped first, so "C:\dir\report.pdf\" still gives "report.pdf"; a
  // path made only of separators gives npos.
  const auto end = file_path.find_last_not_of(separators);
  if (end == std::string_view::npos) return unknown_file_name;  // empty, or a root
  const auto separator = file_path.find_last_of(separators, end);
  const auto begin = separator == std::string_view::npos ? 0 : separator + 1;
  const std::string_view name = file_path.substr(begin, end + 1 - begin);
  if (name == ".." || !is_utf8(name)) return unknown_file_name;
  return name;
}

std::string_view form_text_value(std::string_view compact_json) {
  const auto begin = compact_json.find_first_not_of('"');
  if (begin == std::string_view::npos) return {};
  // Every leading and trailing quote is dropped, not just one pair, so a text made only of quotes
  // gives an empty value.
  return compact_json.substr(begin, compact_json.find_last_not_of('"') + 1 - begin);
}

}  // namespace portwright
