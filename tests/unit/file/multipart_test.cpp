#include "file/multipart.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "model/body_fields.hpp"

namespace portwright {
namespace {

std::string body_of(const MultipartFraming& framing, std::string_view file_bytes) {
  return framing.before_file + std::string(file_bytes) + framing.after_file;
}

TEST(Multipart, WritesTheExactBytesOfASmallForm) {
  const TextPart text_parts[] = {{"key", "uploads/a b.mov"}, {"policy", "eyJ="}};
  const MultipartFraming framing = frame_form("XyZ", text_parts, {"file", "take 1.mov", "video/quicktime"});

  EXPECT_EQ(body_of(framing, "DATA"),
            "--XyZ\r\n"
            "Content-Disposition: form-data; name=\"key\"\r\n"
            "\r\n"
            "uploads/a b.mov\r\n"
            "--XyZ\r\n"
            "Content-Disposition: form-data; name=\"policy\"\r\n"
            "\r\n"
            "eyJ=\r\n"
            "--XyZ\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"take 1.mov\"\r\n"
            "Content-Type: video/quicktime\r\n"
            "\r\n"
            "DATA\r\n"
            "--XyZ--\r\n");
  EXPECT_EQ(framing.after_file, "\r\n--XyZ--\r\n");
  EXPECT_EQ(form_content_type("XyZ"), "multipart/form-data; boundary=XyZ");
}

TEST(Multipart, EscapesTheFileNameOnly) {
  const TextPart text_parts[] = {{"key", "a\"b\\c"}};
  const MultipartFraming framing = frame_form("B", text_parts, {"file", "a\\b\"c\rd\ne", "text/plain"});
  EXPECT_NE(framing.before_file.find("\r\n\r\na\"b\\c\r\n"), std::string::npos);  // values are sent as they are
  EXPECT_NE(framing.before_file.find("; filename=\"a\\\\b\\\"c\\\rd\\\ne\"\r\n"), std::string::npos);
}

struct ReceivedPart {
  std::string head;
  std::string value;
};

// Splits a body at its delimiters as a receiver does, failing the test when the framing is off.
std::vector<ReceivedPart> receive(std::string_view body, const std::string& boundary) {
  const std::string opening = "--" + boundary + "\r\n";
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  const std::string delimiter = "\r\n--" + boundary + "\r\n";
  EXPECT_TRUE(body.starts_with(opening));
  EXPECT_TRUE(body.ends_with(closing));
  body = body.substr(opening.size(), body.size() - opening.size() - closing.size());
  std::vector<ReceivedPart> parts;
  for (bool last = false; !last;) {
    const auto end = body.find(delimiter);
    last = end == std::string_view::npos;
    const std::string_view part = body.substr(0, end);
    const auto blank = part.find("\r\n\r\n");
    EXPECT_NE(blank, std::string_view::npos) << part;
    parts.push_back({std::string(part.substr(0, blank)), std::string(part.substr(blank + 4))});
    if (!last) body.remove_prefix(end + delimiter.size());
  }
  return parts;
}

TEST(Multipart, FramingLengthIsTheBodyLengthWithoutTheFile) {
  const std::vector<std::vector<TextPart>> field_sets = {
      {},
      {{"key", "k"}},
      {{"key", "uploads/${filename}"},
       {"AWSAccessKeyId", "AKIA"},
       {"x-amz-security-token", ""},
       {"policy", std::string_view("eyJleHBpcmF0aW9uIjoiMjAzMCJ9\r\n\r\nx")},
       {"signature", "c2ln"}},
  };
  const std::string boundary = random_boundary();
  for (const auto& text_parts : field_sets) {
    for (const std::size_t file_size : {0, 1, 4096, 4097}) {
      SCOPED_TRACE(testing::Message() << text_parts.size() << " text parts, " << file_size << " file bytes");
      std::string file_bytes(file_size, '\0');
      for (std::size_t i = 0; i < file_size; ++i) file_bytes[i] = static_cast<char>(i * 7 % 256);
      const MultipartFraming framing = frame_form(boundary, text_parts, {"file", "clip.mp4", "video/mp4"});
      const std::string body = body_of(framing, file_bytes);

      EXPECT_EQ(framing_length(framing) + file_size, body.size());
      const auto parts = receive(body, boundary);
      ASSERT_EQ(parts.size(), text_parts.size() + 1);
      for (std::size_t i = 0; i < text_parts.size(); ++i) {
        EXPECT_EQ(parts[i].head, "Content-Disposition: form-data; name=\"" + std::string(text_parts[i].name) + "\"");
        EXPECT_EQ(parts[i].value, text_parts[i].value);
      }
      EXPECT_EQ(parts.back().value, file_bytes);
    }
  }
}

TEST(Multipart, RandomBoundaryIsFourHexNumbers) {
  const std::string boundary = random_boundary();
  ASSERT_EQ(boundary.size(), 67u) << boundary;
  for (std::size_t i = 0; i < boundary.size(); ++i) {
    if (i % 17 == 16) {
      EXPECT_EQ(boundary[i], '-') << boundary;
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(boundary[i])) && !std::isupper(boundary[i])) << boundary;
    }
  }
  EXPECT_NE(random_boundary(), boundary);
}

TEST(MultipartFileName, IsTheLastComponentOfThePath) {
  struct Case {
    std::string_view file_path, file_name;
  };
  const Case cases[] = {
      {"~/clips/take 1.mov", "take 1.mov"},
      {"C:\\Users\\me\\clip.mp4", "clip.mp4"},
      {"D:/mixed\\dirs/a.wav", "a.wav"},
      {"plain.txt", "plain.txt"},
      {"dir/sub/", "sub"},
      {"dir\\sub\\\\", "sub"},
      {"dir/.hidden", ".hidden"},
      {"dir/say \"hi\".txt", "say \"hi\".txt"},
      {"dir/\xc3\xa9t\xc3\xa9.png", "\xc3\xa9t\xc3\xa9.png"},
      {"", "unknown"},
      {"/", "unknown"},
      {"\\\\", "unknown"},
      {"dir/..", "unknown"},
      {"dir\\..\\", "unknown"},
      {"..", "unknown"},
      {"dir/bad\xff.bin", "unknown"},
      {"dir/cut\xc3", "unknown"},
      {"dir/surrogate\xed\xa0\x80", "unknown"},
      {"dir/overlong\xc0\xaf", "unknown"},
      {"bad\xff/good.bin", "good.bin"},  // only the last component must be UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(form_file_name(c.file_path), c.file_name) << c.file_path;
}

TEST(MultipartTextValue, IsTheCompactJsonWithoutOuterQuotes) {
  struct Case {
    std::string_view json_value, text;
  };
  const Case cases[] = {
      {R"("abc")", "abc"},
      {"5", "5"},
      {"-1.5", "-1.5"},
      {"true", "true"},
      {"null", "null"},
      {R"("")", ""},
      {R"("a\\b")", R"(a\\b)"},  // JSON escapes stay: the backslash goes out doubled
      {R"("line\nbreak")", R"(line\nbreak)"},
      {R"( { "k" : [ 1, "v" ] } )", R"({"k":[1,"v"]})"},
      {R"(["a"])", R"(["a"])"},
      {R"("say \"hi\"")", R"(say \"hi\)"},  // every trailing quote goes, even an escaped one
  };
  for (const Case& c : cases) {
    const auto fields = read_body_fields("{\"v\":" + std::string(c.json_value) + "}");
    ASSERT_TRUE(fields) << fields.error().text;
    EXPECT_EQ(form_text_value(fields->at("v")), c.text) << c.json_value;
  }
}

}  // namespace
}  // namespace portwright
