/*
 * Picks the proxy URL that the platform's proxy settings give for one request. system_proxy stands
 * aside when an environment variable already names a proxy; otherwise it fetches the settings for
 * the URL and hands them to choose_proxy. choose_proxy checks the host against the bypass list,
 * then scans the proxy list. Each entry there is either a bare address for every scheme or a
 * scheme=address pair, and the first match of each kind is kept.
 */
#include "file/system_proxy.hpp"

#include <cstdlib>

#include "core/ascii.hpp"

namespace portwright {

namespace {

// The variables that give libcurl a proxy (it ignores HTTP_PROXY in capitals, which CGI lets a
// caller set). no_proxy names none; libcurl applies it to the system's proxy as well.
bool environment_names_proxy() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty does not count as naming a proxy.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Calls `visit` with each entry of a list separated by semicolons, commas or blanks.
template <class Visit>
void for_each_entry(std::string_view list, Visit visit) {
  constexpr std::string_view separators = "; ,\t\r\n";
  for (std::size_t start = list.find_first_not_of(separators); start != std::string_view::npos;) {
    // find_first_of gives npos for the last entry when no separator follows it; min turns that
    // into the list's end.
    const std::size_t end = std::min(list.find_first_of(separators, start), list.size());
    visit(list.substr(start, end - start));
    start = list.find_first_not_of(separators, end);
  }
}

// '*' stands for any run of characters; the rest compares without regard to ASCII case.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // star remembers the last '*' seen and resume the text position it was tried from. On a mismatch
  // the star takes one more character and matching restarts after it. For pattern "*.corp" and
  // text "a.corp", the star first takes nothing, fails at 'a', then takes "a".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && ascii_lower(pattern[p]) == ascii_lower(text[t])) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool bypassed(std::string_view bypass, std::string_view host) {
  bool matched = false;
  for_each_entry(bypass, [&](std::string_view pattern) {
    if (pattern == "<local>") {
      // "<local>" matches any host without a dot, such as "intranet".
      matched = matched || host.find('.') == std::string_view::npos;
      return;
    }
    if (const auto scheme_end = pattern.find("://"); scheme_end != std::string_view::npos) {
      pattern.remove_prefix(scheme_end + 3);
    }
    matched = matched || wildcard_match(pattern, host);
  });
  return matched;
}

std::string proxy_url(std::string_view address, std::string_view scheme) {
  if (address.find("://") != std::string_view::npos) return std::string(address);
  return std::string(scheme) + "://" + std::string(address);
}

}  // namespace

std::optional<std::string> choose_proxy(const platform::ProxySettings& settings, std::string_view scheme,
                                        std::string_view host) {
  if (bypassed(settings.bypass, host)) return std::nullopt;
  std::optional<std::string> for_scheme, for_all, socks;
  for_each_entry(settings.proxies, [&](std::string_view entry) {
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) {
      // A bare address applies to every scheme; only the first one is kept.
      if (!for_all) for_all = proxy_url(entry, "http");
      return;
    }
    const std::string_view entry_scheme = entry.substr(0, equals), address = entry.substr(equals + 1);
    // "https=" with nothing after it is skipped.
    if (address.empty()) return;
    if (!for_scheme && equal_ignoring_ascii_case(entry_scheme, scheme)) for_scheme = proxy_url(address, "http");
    // A socks entry without its own scheme is given "socks4".
    if (!socks && equal_ignoring_ascii_case(entry_scheme, "socks")) socks = proxy_url(address, "socks4");
  });
  // Order of preference: the request's own scheme, then the entry for every scheme, then SOCKS;
  // nothing at all means a direct connection.
  if (for_scheme) return for_scheme;
  if (for_all) return for_all;
  return socks;
}

std::optional<std::string> system_proxy(std::string_view url, std::string_view scheme, std::string_view host) {
  // Returning nothing here leaves libcurl to use the proxy from the environment itself.
  if (environment_names_proxy()) return std::nullopt;
  const auto settings = platform::system_proxy_settings(url);
  if (!settings) return std::nullopt;
  return choose_proxy(*settings, scheme, host);
}

}  // namespace portwright
