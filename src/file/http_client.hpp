#pragma once

// The HTTP client of the transfers: libcurl easy handles driven by a few client threads, so the
// number of transfers in flight is not capped by any pool and no runtime worker ever blocks on
// the network. Body bytes are handed to, or pulled from, callbacks that run on a client thread.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace portwright {

struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

// Takes one chunk of the response body; an Error stops the transfer with that text.
using BodySink = std::function<Result<void>(std::string_view chunk)>;
// Fills the buffer with the next bytes of the request body and returns how many (0 at the end);
// an Error abandons the request.
using BodySource = std::function<Result<std::size_t>(std::span<char> buffer)>;

class HttpTransfer {
 public:
  // A GET with the client's defaults: redirects followed (at most 10), proxies from the
  // environment, no time-outs, http and https only.
  static Result<HttpTransfer> get(std::string_view url);
  // A POST whose body of exactly `length` bytes comes from `source`.
  static Result<HttpTransfer> post(std::string_view url, std::uint64_t length, BodySource source);

  HttpTransfer(HttpTransfer&&) noexcept;
  HttpTransfer& operator=(HttpTransfer&&) noexcept;
  ~HttpTransfer();  // abandons a transfer still in flight

  Result<void> add_header(std::string_view line);

  // Sends the request and waits for the response head: until the first body bytes arrive (the
  // transfer then waits for receive_body) or, for a body-less response, until the end.
  boost::asio::awaitable<Result<ResponseHead>> send();
  // Streams the rest of the response body into `sink` and waits for the end.
  boost::asio::awaitable<Result<void>> receive_body(BodySink sink);

  struct State;

 private:
  explicit HttpTransfer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The host the client itself reads from `url`: lower-case, international names in ASCII.
Result<std::string> client_url_host(std::string_view url);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace portwright
