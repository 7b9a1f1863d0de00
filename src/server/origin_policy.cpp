/*
 * Parses the origin URL's host and accepts it when it equals one of ALLOWED_DOMAINS or is a
 * subdomain of one. A URL whose host fails to parse is refused.
 */
#include "server/origin_policy.hpp"

#include <algorithm>

#include "server/constants.hpp"
#include "server/url_host.hpp"

namespace portwright {

namespace {

bool is_domain_or_subdomain(std::string_view host, std::string_view domain) {
  // Example: "a.example.com" against "example.com" leaves "a.", which passes. "badexample.com"
  // leaves "bad", which fails.
  if (!host.ends_with(domain)) return false;
  const std::string_view rest = host.substr(0, host.size() - domain.size());
  return rest.empty() || rest.ends_with('.');
}

}  // namespace

bool is_allowed_origin_url(std::string_view url) {
  const Result<std::string> host = parse_url_host(url);
  return host && std::ranges::any_of(ALLOWED_DOMAINS,
                                     [&](std::string_view domain) { return is_domain_or_subdomain(*host, domain); });
}

}  // namespace portwright
