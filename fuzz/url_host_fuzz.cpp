// The URL host parser and the domain test: a host, once parsed, parses again to itself under the
// same scheme, and for the special schemes the domain test answers the same for the URL as for
// https://<its host>/.

#include <algorithm>
#include <array>
#include <string>

#include "check.hpp"
#include "core/ascii.hpp"
#include "server/origin_policy.hpp"
#include "server/url_host.hpp"

namespace {

using namespace portwright;
using fuzz::require;

// The scheme of a text that parsed: what precedes the first ':' once the leading controls and
// spaces, and every tab and newline, are dropped.
std::string scheme_of(std::string_view url) {
  std::string scheme;
  const auto start = std::ranges::find_if(url, [](char c) { return static_cast<unsigned char>(c) > 0x20; });
  for (auto c = start; c != url.end() && *c != ':'; ++c) {
    if (*c != '\t' && *c != '\n' && *c != '\r') scheme += ascii_lower(*c);
  }
  return scheme;
}

bool is_special(std::string_view scheme) {
  constexpr std::array<std::string_view, 6> special = {"ftp", "file", "http", "https", "ws", "wss"};
  return std::ranges::find(special, scheme) != special.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url = fuzz::text_of(data, size);
  const auto host = parse_url_host(url);
  const bool allowed = is_allowed_origin_url(url);
  if (!host) {
    require(!allowed, "a text that is not a URL is never allowed");
    require(!host.error().text.empty(), "a failure says why");
    return 0;
  }
  if (host->empty()) {
    require(!allowed, "a URL without a host is never allowed");
    return 0;
  }
  const std::string scheme = scheme_of(url);
  const auto again = parse_url_host(scheme + "://" + *host + "/");
  require(again.ok() && *again == *host, "a parsed host parses again to itself");
  if (is_special(scheme)) {
    require(is_allowed_origin_url("https://" + *host + "/") == allowed, "the domain test depends on the host alone");
  }
  return 0;
}
