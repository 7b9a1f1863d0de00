#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <charconv>
#include <chrono>

#include "server/constants.hpp"
#include "server/sessions.hpp"

namespace portwright {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t header_limit = 64 * 1024;
constexpr auto linger_limit = std::chrono::seconds(5);

Request request_from_header(const http::request_header<>& header) {
  Request request;
  request.method = std::string(header.method_string());
  request.path = std::string(target_path(header.target()));
  request.headers.reserve(static_cast<std::size_t>(std::distance(header.begin(), header.end())));
  for (const auto& field : header) request.headers.add(std::string(field.name_string()), std::string(field.value()));
  return request;
}

// The peer closed or the socket failed, as opposed to bytes that are not HTTP.
bool connection_lost(const beast::error_code& error) {
  return error == http::error::end_of_stream || error == http::error::partial_message ||
         (error && error.category() != make_error_code(http::error::end_of_stream).category());
}

bool expects_continue(const http::request_header<>& header) {
  return header.version() >= 11 && beast::iequals(header[http::field::expect], "100-continue");
}

// Reads the body into `request`, at most BODY_LIMIT bytes of it. False when the connection is gone.
asio::awaitable<bool> read_body(asio::ip::tcp::socket& socket, beast::flat_buffer& buffer,
                                http::request_parser<http::string_body>& parser, Request& request) {
  if (parser.content_length().value_or(0) > BODY_LIMIT) {
    request.body_state = BodyState::too_large;
    co_return true;
  }
  if (!parser.is_done() && expects_continue(parser.get())) {
    static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [error, written] = co_await asio::async_write(socket, asio::buffer(go_on), use_tuple);
    if (error) co_return false;
  }
  parser.body_limit(BODY_LIMIT);
  // A small body usually came with the head: parsed here, it needs no further trip through the loop.
  beast::error_code error;
  if (!parser.is_done() && buffer.size() > 0) {
    buffer.consume(parser.put(buffer.data(), error));
    if (error == http::error::need_more) error = {};
  }
  if (!error && !parser.is_done()) {
    auto [read_error, count] = co_await http::async_read(socket, buffer, parser, use_tuple);
    error = read_error;
  }
  if (error == http::error::body_limit) {
    request.body_state = BodyState::too_large;
  } else if (connection_lost(error)) {
    co_return false;
  } else if (error) {
    request.body_state = BodyState::failed;
    request.body_error = error.message();
  } else {
    request.body = std::move(parser.get().body());
  }
  co_return true;
}

void append_number(std::string& out, std::uint64_t number) {
  char digits[20];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// The whole answer as one buffer, so that it leaves in one write. `out` is reused from answer to
// answer.
void serialize(const Response& response, bool head, unsigned version, bool keep_alive, std::string& out) {
  out.assign("HTTP/");
  out += static_cast<char>('0' + version / 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  append_number(out, response.status);
  out += ' ';
  const auto reason = http::obsolete_reason(static_cast<http::status>(response.status));
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  for (const auto& field : response.headers) out.append(field.name).append(": ").append(field.value).append("\r\n");
  out.append("Content-Length: ");
  append_number(out, response.body.size());
  out.append("\r\n");
  // Persistence is the version's default unless the header says otherwise.
  if (version >= 11 && !keep_alive) out.append("Connection: close\r\n");
  if (version < 11 && keep_alive) out.append("Connection: keep-alive\r\n");
  out.append("\r\n");
  if (!head) out.append(response.body);
}

// Reads and drops what the peer still sends after our last answer, for a while, so that closing
// with unread bytes does not reset the connection before the peer has read that answer.
asio::awaitable<void> linger(asio::ip::tcp::socket& socket) {
  beast::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  asio::steady_timer deadline(socket.get_executor(), linger_limit);
  deadline.async_wait([&socket](const beast::error_code& error) {
    beast::error_code ignored;
    if (!error) socket.close(ignored);
  });
  std::array<char, 16 * 1024> scratch;
  for (;;) {
    auto [error, count] = co_await socket.async_read_some(asio::buffer(scratch), use_tuple);
    if (error) break;
  }
  deadline.cancel();
}

// Completes when the peer closes its side; bytes it sends meanwhile (a pipelined request) are
// left for the next read.
asio::awaitable<void> until_peer_leaves(asio::ip::tcp::socket& socket) {
  // The readiness may be stale (the body's last bytes, already read, can still raise it), so the
  // peek must not block: a blocking one would hold a runtime worker until the caller gives up.
  beast::error_code ignored;
  socket.non_blocking(true, ignored);
  constexpr int stale_readiness_limit = 16;
  for (int wakeup = 0; wakeup < stale_readiness_limit; ++wakeup) {
    auto [error] = co_await socket.async_wait(asio::ip::tcp::socket::wait_read, use_tuple);
    if (error) co_return;
    char byte;
    beast::error_code peeked;
    socket.receive(asio::buffer(&byte, 1), asio::ip::tcp::socket::message_peek, peeked);
    if (peeked == asio::error::would_block) continue;
    if (peeked) co_return;  // the end of the stream, or the connection broke
    break;                  // a pipelined request: left for the next read
  }
  asio::steady_timer never(socket.get_executor(), asio::steady_timer::time_point::max());
  co_await never.async_wait(use_tuple);
}

// A bare answer for requests that could not be parsed; the connection closes after it.
asio::awaitable<void> refuse(asio::ip::tcp::socket& socket, const beast::error_code& error) {
  const auto status = error == http::error::header_limit ? http::status::request_header_fields_too_large
                                                         : http::status::bad_request;
  http::response<http::empty_body> message{status, 11};
  message.content_length(0);
  message.keep_alive(false);
  auto [error_writing, written] = co_await http::async_write(socket, message, use_tuple);
  if (!error_writing) co_await linger(socket);
}

}  // namespace

asio::awaitable<void> serve_http1(asio::ip::tcp::socket socket, beast::flat_buffer buffer,
                                  std::shared_ptr<const Router> router) {
  std::string answer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(header_limit);
    parser.body_limit(boost::none);  // checked against BODY_LIMIT once the header is known
    auto [error, count] = co_await http::async_read_header(socket, buffer, parser, use_tuple);
    if (error) {
      if (!connection_lost(error)) co_await refuse(socket, error);
      co_return;
    }

    const auto& header = parser.get();
    Request request = request_from_header(header);
    const bool head = header.method() == http::verb::head;
    const unsigned version = header.version();
    bool keep_alive = header.keep_alive();

    const bool connected = co_await read_body(socket, buffer, parser, request);
    if (!connected) co_return;
    // A body left unread makes the rest of the stream meaningless.
    const bool request_body_unread = request.body_state != BodyState::complete;
    if (request_body_unread) keep_alive = false;

    // A transfer runs for as long as it takes; it stops when its caller leaves.
    Response response;
    if (router->may_wait(request)) {
      auto outcome = co_await (router->handle(std::move(request)) || until_peer_leaves(socket));
      if (outcome.index() == 1) co_return;
      response = std::get<0>(std::move(outcome));
    } else {
      response = co_await router->handle(std::move(request));
    }
    serialize(response, head, version, keep_alive, answer);
    auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(answer), use_tuple);
    if (write_error) co_return;
    if (request_body_unread) co_await linger(socket);
    if (!keep_alive) co_return;
  }
}

}  // namespace portwright
