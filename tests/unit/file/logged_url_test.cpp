#include "file/logged_url.hpp"

#include <gtest/gtest.h>

namespace portwright {
namespace {

TEST(LoggedUrl, MasksOnlyThePassword) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://files.vantrel.ai/a.zip", "https://files.vantrel.ai/a.zip"},
      {"https://ana:s3cret@files.vantrel.ai/a.zip", "https://ana:***@files.vantrel.ai/a.zip"},
      {"https://ana@files.vantrel.ai/a.zip", "https://ana@files.vantrel.ai/a.zip"},
      {"https://ana:p@ss@files.vantrel.ai/", "https://ana:***@files.vantrel.ai/"},
      {"https://files.vantrel.ai/path?x=a:b@c", "https://files.vantrel.ai/path?x=a:b@c"},
      {"http:\\\\ana:pw@host\\x", "http:\\\\ana:***@host\\x"},
      {"https://:pw@host", "https://:***@host"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const auto& [url, logged] : cases) EXPECT_EQ(logged_url(url), logged) << url;
}

}  // namespace
}  // namespace portwright
