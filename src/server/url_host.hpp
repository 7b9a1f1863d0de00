#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace portwright {

// The serialized host of an absolute URL, parsed as the WHATWG URL Standard parses it without a
// base URL: lower-case ASCII for a domain of a special scheme (http, https, ws, wss, ftp, file),
// dotted decimal for IPv4, bracketed for IPv6, and for other schemes the host as written with
// controls and non-ASCII bytes percent-encoded. Empty when the URL has no host or an empty one
// (mailto:x, file:///x). An Error when the text is not a valid absolute URL. The text is UTF-8.
Result<std::string> parse_url_host(std::string_view url);

}  // namespace portwright
