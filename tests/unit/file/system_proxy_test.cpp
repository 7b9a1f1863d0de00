#include "file/system_proxy.hpp"

#include <gtest/gtest.h>

namespace portwright {
namespace {

TEST(ChooseProxy, PicksTheEntryForTheSchemeUnlessTheHostBypassesIt) {
  const struct {
    const char* proxies;
    const char* bypass;
    const char* scheme;
    const char* host;
    std::optional<std::string> chosen;
  } cases[] = {
      {"proxy:8080", "", "https", "files.vantrel.ai", "http://proxy:8080"},
      {"http=web:80;https=secure:443", "", "https", "files.vantrel.ai", "http://secure:443"},
      {"http=web:80;https=secure:443", "", "http", "files.vantrel.ai", "http://web:80"},
      {"HTTPS=secure:443 all:3128", "", "https", "x.vantrel.ai", "http://secure:443"},
      {"http=web:80 all:3128", "", "https", "x.vantrel.ai", "http://all:3128"},
      {"http=web:80", "", "https", "x.vantrel.ai", std::nullopt},
      {"socks=sox:1080", "", "https", "x.vantrel.ai", "socks4://sox:1080"},
      {"http=web:80;socks=sox:1080", "", "http", "x.vantrel.ai", "http://web:80"},
      {"http://proxy:8080", "", "http", "x.vantrel.ai", "http://proxy:8080"},
      {"https=", "", "https", "x.vantrel.ai", std::nullopt},
      {"", "", "https", "x.vantrel.ai", std::nullopt},
      // bypass lists
      {"proxy:8080", "<local>", "http", "intranet", std::nullopt},
      {"proxy:8080", "<local>", "http", "files.vantrel.ai", "http://proxy:8080"},
      {"proxy:8080", "*.vantrel.ai", "https", "files.vantrel.ai", std::nullopt},
      {"proxy:8080", "*.VANTREL.ai", "https", "files.vantrel.ai", std::nullopt},
      {"proxy:8080", "*.vantrel.ai", "https", "vantrel.ai", "http://proxy:8080"},
      {"proxy:8080", "10.*;files.vantrel.dev", "https", "files.vantrel.dev", std::nullopt},
      {"proxy:8080", "https://files.vantrel.dev", "https", "files.vantrel.dev", std::nullopt},
      {"proxy:8080", "files.vantrel.dev", "https", "files.vantrel.dev.evil.example", "http://proxy:8080"},
      {"proxy:8080", "*vantrel*", "https", "a.vantrel.b", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_proxy({c.proxies, c.bypass}, c.scheme, c.host), c.chosen)
        << c.proxies << " | " << c.bypass << " | " << c.scheme << "://" << c.host;
  }
}

}  // namespace
}  // namespace portwright
