/*
 * Masks the password in a URL's user information before logging and returns other URLs unchanged.
 */
#include "file/logged_url.hpp"

namespace portwright {

std::string logged_url(std::string_view url) {
  const auto scheme_end = url.find(':');
  if (scheme_end == std::string_view::npos) return std::string(url);
  // Lenient on purpose: whatever any parser might take for the authority is searched.
  const auto authority_start = url.find_first_not_of("/\\", scheme_end + 1);
  if (authority_start == std::string_view::npos) return std::string(url);
  const auto authority_end = std::min(url.size(), url.find_first_of("/\\?#", authority_start));
  const auto at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority_start) return std::string(url);
  const auto colon = url.substr(0, at).find(':', authority_start);
  // A user name without a colon carries no password and is left unchanged.
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

}  // namespace portwright
