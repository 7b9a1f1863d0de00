#include "server/url_host.hpp"

#include <fmt/format.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/ascii.hpp"

// Follows the basic URL parser, host parser, IPv4 and IPv6 parsers and domain to ASCII of the
// WHATWG URL Standard (https://url.spec.whatwg.org/), as far as the host. Once the host and port
// are through, nothing later in a URL can make parsing fail, so the path, query and fragment are
// only looked for, never parsed.

namespace portwright {

namespace {

using namespace std::string_view_literals;

constexpr std::array special_schemes = {"ftp"sv, "file"sv, "http"sv, "https"sv, "ws"sv, "wss"sv};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int hex_digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_forbidden_host_code_point(char c) { return "\0\t\n\r #/:<>?@[\\]^|"sv.find(c) != std::string_view::npos; }

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1f || c == '%' || byte == 0x7f;
}

std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t dot; (dot = text.find('.')) != std::string_view::npos; text.remove_prefix(dot + 1)) {
    parts.push_back(text.substr(0, dot));
  }
  parts.push_back(text);
  return parts;
}

// Leading and trailing C0 controls and spaces go, ASCII tabs and newlines go everywhere.
std::string clean_input(std::string_view url) {
  const auto is_c0_control_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && is_c0_control_or_space(url.front())) url.remove_prefix(1);
  while (!url.empty() && is_c0_control_or_space(url.back())) url.remove_suffix(1);
  std::string cleaned;
  std::ranges::copy_if(url, std::back_inserter(cleaned), [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
  return cleaned;
}

// The length of the scheme before the first ':'. Without a base URL, a text that does not start
// with a scheme is a failure.
std::optional<std::size_t> scheme_length(std::string_view input) {
  if (input.empty() || !is_ascii_alpha(input.front())) return std::nullopt;
  const auto is_scheme_char = [](char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
  };
  const auto end = std::ranges::find_if_not(input, is_scheme_char);
  if (end == input.end() || *end != ':') return std::nullopt;
  return static_cast<std::size_t>(end - input.begin());
}

std::string percent_decode(std::string_view input) {
  std::string output;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_digit_value(input[i + 1]) >= 0 &&
        hex_digit_value(input[i + 2]) >= 0) {
      output += static_cast<char>(hex_digit_value(input[i + 1]) * 16 + hex_digit_value(input[i + 2]));
      i += 2;
    } else {
      output += input[i];
    }
  }
  return output;
}

// IPv4 numbers above 2^32 all fail the same way, so they are clamped there instead of overflowing.
constexpr std::uint64_t ipv4_number_clamp = std::uint64_t{1} << 32;

// Decimal, hexadecimal after "0x" or octal after a leading "0"; "0x" alone is zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = std::min(value * radix + digit, ipv4_number_clamp);
  }
  return value;
}

// A domain whose last label (a trailing dot aside) is a number must be an IPv4 address.
bool ends_in_a_number(std::string_view domain) {
  if (domain.ends_with('.')) domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty() && std::ranges::all_of(last, is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(fmt::format("IPv4 address {} has more than four parts", input));
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return fail(fmt::format("IPv4 address {} has a part that is not a number", input));
    numbers.push_back(*number);
  }
  // The last number fills all the bytes the earlier ones leave over.
  const std::uint64_t last = numbers.back();
  numbers.pop_back();
  if (std::ranges::any_of(numbers, [](std::uint64_t n) { return n > 255; }) ||
      last >= std::uint64_t{1} << (8 * (4 - numbers.size()))) {
    return fail(fmt::format("IPv4 address {} is out of range", input));
  }
  std::uint64_t address = last;
  for (std::size_t i = 0; i < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff);
}

using Ipv6Address = std::array<std::uint16_t, 8>;

std::optional<Ipv6Address> parse_ipv6_pieces(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  // The text's end is tested with at_end(); c() gives NUL there, which matches no test below.
  const auto at_end = [&] { return pointer >= input.size(); };
  const auto c = [&] { return at_end() ? '\0' : input[pointer]; };

  if (c() == ':') {
    if (pointer + 1 >= input.size() || input[pointer + 1] != ':') return std::nullopt;
    pointer += 2;
    compress = piece_index = 1;
  }
  while (!at_end()) {
    if (piece_index == 8) return std::nullopt;
    if (c() == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_digit_value(c()) >= 0) {
      value = value * 0x10 + hex_digit_value(c());
      ++pointer;
      ++length;
    }
    if (c() == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0 || piece_index > 6) return std::nullopt;
      pointer -= length;
      int numbers_seen = 0;
      while (!at_end()) {
        if (numbers_seen > 0) {
          if (c() != '.' || numbers_seen == 4) return std::nullopt;
          ++pointer;
        }
        if (!is_ascii_digit(c())) return std::nullopt;
        std::optional<unsigned> ipv4_piece;
        while (is_ascii_digit(c())) {
          const unsigned number = c() - '0';
          if (ipv4_piece == 0u) return std::nullopt;
          ipv4_piece = ipv4_piece.value_or(0) * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (c() == ':') {
      ++pointer;
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after "::" to the end; the zeros they leave are the compressed run.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// Lower-case hex pieces, the first longest run of two or more zero pieces written as "::".
std::string serialize_ipv6(const Ipv6Address& address) {
  std::size_t compress = address.size();
  std::size_t compress_length = 1;
  for (std::size_t start = 0; start < address.size();) {
    std::size_t end = start;
    while (end < address.size() && address[end] == 0) ++end;
    if (end - start > compress_length) {
      compress = start;
      compress_length = end - start;
    }
    start = std::max(end, start + 1);
  }
  std::string output = "[";
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i == compress) {
      output += i == 0 ? "::" : ":";
      i += compress_length - 1;
      continue;
    }
    fmt::format_to(std::back_inserter(output), "{:x}", address[i]);
    if (i + 1 != address.size()) output += ':';
  }
  output += ']';
  return output;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  if (std::ranges::any_of(input, is_forbidden_host_code_point)) {
    return fail(fmt::format("host {} has a forbidden code point", input));
  }
  std::string output;
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e) {
      fmt::format_to(std::back_inserter(output), "%{:02X}", byte);
    } else {
      output += c;
    }
  }
  return output;
}

// UTS #46 as the URL Standard's domain to ASCII runs it when not strict: non-transitional, without
// the STD3 ASCII rules (so no IDN2_USE_STD3_ASCII_RULES); libidn2 checks joiners and bidi itself.
// It is stricter than UTS #46 on the labels it converts: it applies the hyphen rules, the 63-byte
// label limit, IDNA2008's disallowed code points (emoji, for one) and an older Unicode version, so
// some names that browsers take fail here. The A-label round trip (on by default) gives xn-- labels
// the same checks as Unicode ones; without it libidn2 would pass joiners that UTS #46 refuses.
constexpr int idna_flags = IDN2_NONTRANSITIONAL;

Result<std::string> label_to_ascii(std::string_view label) {
  char* converted = nullptr;
  const int status = idn2_to_ascii_8z(std::string(label).c_str(), &converted, idna_flags);
  const std::unique_ptr<char, void (*)(void*)> owned(converted, idn2_free);
  if (status != IDN2_OK) {
    return fail(fmt::format("host label {} is not a valid domain name: {}", label, idn2_strerror(status)));
  }
  return std::string(converted);
}

// Plain ASCII labels only need lower-casing under UTS #46 (CheckHyphens and VerifyDnsLength are
// off), so they skip libidn2, whose hyphen and length rules would reject some of them.
Result<std::string> domain_to_ascii(std::string_view domain) {
  // libidn2 reads NUL-terminated text; NUL is a forbidden domain code point anyway.
  if (domain.find('\0') != std::string_view::npos) return fail("host has a NUL character");
  std::string ascii;
  for (const std::string_view label : split_on_dots(domain)) {
    if (is_ascii(label) && ascii_lowercase(label.substr(0, 4)) != "xn--") {
      ascii += ascii_lowercase(label);
    } else {
      const Result<std::string> converted = label_to_ascii(label);
      if (!converted) return converted;
      ascii += *converted;
    }
    ascii += '.';
  }
  ascii.pop_back();
  if (ascii.empty()) return fail("host is empty");
  if (std::ranges::any_of(ascii, is_forbidden_domain_code_point)) {
    return fail(fmt::format("host {} has a forbidden code point", ascii));
  }
  return ascii;
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail(fmt::format("IPv6 address {} is not closed", input));
    const auto address = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!address) return fail(fmt::format("{} is not a valid IPv6 address", input));
    return serialize_ipv6(*address);
  }
  if (!special) return parse_opaque_host(input);
  Result<std::string> ascii = domain_to_ascii(percent_decode(input));
  if (ascii && ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

Result<void> check_port(std::string_view digits) {
  unsigned port = 0;
  for (const char c : digits) {
    if (!is_ascii_digit(c)) return fail(fmt::format("port {} is not a number", digits));
    port = port * 10 + (c - '0');
    if (port > 65535) return fail(fmt::format("port {} is out of range", digits));
  }
  return {};
}

// A ':' inside brackets belongs to an IPv6 address, not to the port.
std::size_t find_port_colon(std::string_view host_and_port) {
  bool inside_brackets = false;
  for (std::size_t i = 0; i < host_and_port.size(); ++i) {
    if (host_and_port[i] == ':' && !inside_brackets) return i;
    if (host_and_port[i] == '[') inside_brackets = true;
    if (host_and_port[i] == ']') inside_brackets = false;
  }
  return std::string_view::npos;
}

// The host and port after "//": the authority ends at the path, query or fragment, and the host
// starts after its last '@'.
Result<std::string> authority_host(std::string_view rest, bool special) {
  const std::string_view authority = rest.substr(0, rest.find_first_of(special ? "/?#\\"sv : "/?#"sv));
  const std::size_t at = authority.rfind('@');
  const std::string_view host_and_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (at != std::string_view::npos && host_and_port.empty()) return fail("URL has credentials but no host");

  const std::size_t port_colon = find_port_colon(host_and_port);
  const std::string_view host = host_and_port.substr(0, port_colon);
  const bool has_port = port_colon != std::string_view::npos;
  if (host.empty() && (special || has_port)) return fail("URL has no host");
  Result<std::string> parsed = parse_host(host, special);
  if (!parsed || !has_port) return parsed;
  if (const Result<void> port = check_port(host_and_port.substr(port_colon + 1)); !port) return port.error();
  return parsed;
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

// A file URL has an empty host unless two slashes start one; "localhost" and a Windows drive
// letter in its place also leave it empty.
Result<std::string> file_host(std::string_view rest) {
  if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) return std::string();
  rest.remove_prefix(2);
  const std::string_view host = rest.substr(0, rest.find_first_of("/\\?#"));
  const bool is_drive_letter = host.size() == 2 && is_ascii_alpha(host[0]) && (host[1] == ':' || host[1] == '|');
  if (host.empty() || is_drive_letter) return std::string();
  Result<std::string> parsed = parse_host(host, true);
  if (parsed && *parsed == "localhost") return std::string();
  return parsed;
}

}  // namespace

Result<std::string> parse_url_host(std::string_view url) {
  const std::string input = clean_input(url);
  const std::optional<std::size_t> scheme_end = scheme_length(input);
  if (!scheme_end) return fail("not an absolute URL");
  const std::string scheme = ascii_lowercase(std::string_view(input).substr(0, *scheme_end));
  const std::string_view rest = std::string_view(input).substr(*scheme_end + 1);

  if (scheme == "file") return file_host(rest);
  if (std::ranges::find(special_schemes, scheme) != special_schemes.end()) {
    // Special schemes take any run of slashes and backslashes before the authority.
    return authority_host(rest.substr(std::min(rest.find_first_not_of("/\\"), rest.size())), true);
  }
  if (rest.starts_with("//")) return authority_host(rest.substr(2), false);
  return std::string();
}

}  // namespace portwright
