// Raw bytes on a connection, as HTTP/1.1: the session ends, and what it sends back is a series of
// whole responses, one per request it could read (plus one refusal of the first it could not),
// each with a status the service uses and nothing after the one that closes the connection.

#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <vector>

#include "check.hpp"
#include "loopback_exchange.hpp"
#include "server/constants.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using portwright::fuzz::require;

constexpr std::array<unsigned, 12> known_statuses = {100, 200, 400, 401, 403, 404, 405, 413, 415, 417, 422, 431};

// Feeds `parser` the front of `bytes` until its message is whole; the bytes it took, or nothing
// when the message is incomplete or broken.
template <class Parser>
std::optional<std::size_t> parse_one(Parser& parser, std::string_view bytes) {
  parser.eager(true);
  std::size_t used = 0;
  beast::error_code error;
  while (!parser.is_done() && !error) {
    const std::size_t taken = parser.put(asio::buffer(bytes.substr(used)), error);
    used += taken;
    if (taken == 0 && !error) break;
  }
  if (!parser.is_done() && used == bytes.size() && (!error || error == http::error::need_more)) {
    error = {};
    parser.put_eof(error);
  }
  if (error || !parser.is_done()) return std::nullopt;
  return used;
}

// The method of each request the session can read, in order, up to the first it cannot.
std::vector<http::verb> request_methods(std::string_view input) {
  std::vector<http::verb> methods;
  while (!input.empty()) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(portwright::BODY_LIMIT);
    const auto used = parse_one(parser, input);
    if (parser.is_header_done()) methods.push_back(parser.get().method());
    if (!used || !parser.get().keep_alive()) break;
    input.remove_prefix(*used);
  }
  return methods;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = portwright::fuzz::text_of(data, size);
  const std::string output = portwright::fuzz::exchange(input);
  // Input that opens with the HTTP/2 preface is served as HTTP/2; the http2 target checks that.
  if (input.starts_with("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")) return 0;
  const std::vector<http::verb> methods = request_methods(input);

  std::string_view rest = output;
  std::size_t answered = 0;
  bool closed = false;
  while (!rest.empty()) {
    require(!closed, "nothing follows a response that closes the connection");
    http::response_parser<http::string_body> parser;
    parser.skip(answered < methods.size() && methods[answered] == http::verb::head);
    const auto used = parse_one(parser, rest);
    require(used.has_value(), "the service sends whole HTTP/1.1 responses");
    rest.remove_prefix(*used);
    const auto& response = parser.get();
    require(std::ranges::find(known_statuses, response.result_int()) != known_statuses.end(),
            "every status is one the service uses");
    if (response.result_int() == 100) continue;
    ++answered;
    require(answered <= methods.size() + 1, "no more answers than requests");
    closed = !response.keep_alive();
  }
  return 0;
}
