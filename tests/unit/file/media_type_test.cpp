#include "file/media_type.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace portwright {
namespace {

constexpr std::string_view octet_stream = "application/octet-stream";

TEST(MediaType, NamesTheTypeByTheLastExtension) {
  struct Case {
    std::string_view file_name, media_type;
  };
  const Case cases[] = {
      {"clip.mp4", "video/mp4"},  // also listed by application/mp4
      {"clip.mov", "video/quicktime"},
      {"master.mxf", "application/mxf"},
      {"take.wav", "audio/wav"},  // also listed by audio/wave and audio/x-wav
      {"image.png", "image/png"},
      {"notes.txt", "text/plain"},
      {"PHOTO.PNG", "image/png"},
      {"Clip.Mp4", "video/mp4"},
      {"archive.tar.gz", "application/gzip"},
      {"report.final.v2.pdf", "application/pdf"},
      {"movie.mp4.part", octet_stream},
      {".config.json", "application/json"},
      {".profile", octet_stream},
      {".png", octet_stream},
      {"README", octet_stream},
      {"name.", octet_stream},
      {"", octet_stream},
      {"data.portwright", octet_stream},
      {"clip.mp", octet_stream},    // a prefix of known extensions
      {"clip.mp44", octet_stream},  // a known extension as its prefix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(media_type_for(c.file_name), c.media_type);
  }
}

TEST(MediaType, FindsEveryTableEntryInUpperCase) {
  const auto table = media_type_table();
  ASSERT_GT(table.size(), 1000u);
  for (const MediaTypeEntry& entry : table) {
    std::string name = "file.";
    std::ranges::transform(entry.extension, std::back_inserter(name), [](char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    SCOPED_TRACE(name);
    EXPECT_EQ(media_type_for(name), entry.media_type);
  }
}

}  // namespace
}  // namespace portwright
