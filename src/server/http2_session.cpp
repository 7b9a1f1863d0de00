/*
 * Serves one HTTP/2 connection through nghttp2's in-memory interface. The read loop feeds raw
 * bytes to nghttp2, and its callbacks build each stream's request in a Stream record. Each
 * complete request is spawned as a router coroutine, and its answer is submitted back to the
 * session. A separate write loop drains outgoing frames in batches, then sleeps on a timer that
 * feeding or delivering cancels to wake it. Stream resets and connection close reach running
 * handlers through per-stream cancellation signals, and shared_ptr copies held by the loops and
 * handler completions keep the connection alive until they all finish.
 */
#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "server/constants.hpp"
#include "server/sessions.hpp"

namespace portwright {

namespace asio = boost::asio;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Outgoing frames are gathered until they reach at least this many bytes, or nghttp2 has nothing
// left to send, and then leave in one socket write.
constexpr std::size_t write_batch = 64 * 1024;

// Per-stream state, from the first request HEADERS until nghttp2 reports the stream closed. Once
// dispatched is true, the request has been handed on, so later headers and data are ignored.
// response_body and response_sent hold the answer that nghttp2 pulls through the data provider.
struct Stream {
  Request request;
  bool head = false;
  bool dispatched = false;
  std::string response_body;
  std::size_t response_sent = 0;
  std::function<void()> stop_handler;  // set while the router works on the request
};

std::string_view as_view(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pair only points at the views' bytes, so the caller must keep them alive until the call that
// takes the pair returns; submit keeps the status and length strings in locals for this reason.
nghttp2_nv header_pair(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

// One HTTP/2 connection. Everything runs on the socket's loop, which one thread runs: the read
// loop, the write loop, the request handlers and the nghttp2 callbacks, which only record what
// happened. Handlers interleave at their waits, so a long transfer holds up no other stream.
class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  Http2Connection(asio::ip::tcp::socket socket, std::shared_ptr<const Router> router)
      : socket_(std::move(socket)), router_(std::move(router)), wakeup_(socket_.get_executor()) {}
  ~Http2Connection() { nghttp2_session_del(session_); }

  asio::awaitable<void> run(boost::beast::flat_buffer received);

 private:
  struct Callbacks;

  bool feed(const void* data, std::size_t size);
  void start_ready_handlers();
  void deliver(std::int32_t stream_id, std::optional<Response> response);
  bool submit(std::int32_t stream_id, Stream& stream, Response response);
  asio::awaitable<void> write_loop();
  // The writer waits on a timer that never expires, so cancelling that timer is the wakeup signal.
  void wake_writer() { wakeup_.cancel(); }
  void close();

  Stream* find_stream(std::int32_t stream_id) {
    const auto found = streams_.find(stream_id);
    return found == streams_.end() ? nullptr : &found->second;
  }
  // Each caller checks dispatched first, so a stream is queued at most once.
  void mark_ready(std::int32_t stream_id, Stream& stream) {
    stream.dispatched = true;
    ready_.push_back(stream_id);
  }

  asio::ip::tcp::socket socket_;
  std::shared_ptr<const Router> router_;
  asio::steady_timer wakeup_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, Stream> streams_;  // nodes stay put, so data providers may point at them
  std::vector<std::int32_t> ready_;                   // streams whose request is ready for the router
  // Set only by close. After it, the writer stops and late handler answers are dropped.
  bool closed_ = false;
};

// nghttp2 calls these with the connection as user_data. They run inside feed or the write loop, on
// the connection's single thread.
struct Http2Connection::Callbacks {
  static Http2Connection& self(void* user_data) { return *static_cast<Http2Connection*>(user_data); }

  // No exception may unwind through nghttp2's C frames; a failed allocation ends the session.
  template <class Body>
  static int guarded(Body&& body) noexcept {
    try {
      body();
      return 0;
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    return guarded([&] {
      // Only request HEADERS open a stream record. Other header blocks, such as trailers, find the
      // existing record or none.
      if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        self(user_data).streams_.try_emplace(frame->hd.stream_id);
      }
    });
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name_data,
                       std::size_t name_size, const std::uint8_t* value_data, std::size_t value_size, std::uint8_t,
                       void* user_data) {
    return guarded([&] {
      Stream* stream = self(user_data).find_stream(frame->hd.stream_id);
      // Headers that arrive after dispatch, such as trailers, are ignored.
      if (!stream || stream->dispatched) return;
      const auto name = as_view(name_data, name_size);
      const auto value = as_view(value_data, value_size);
      Request& request = stream->request;
      if (name == ":method") {
        request.method = value;
        // HEAD is remembered so that submit sends headers without a body while still stating the
        // full content-length.
        stream->head = value == "HEAD";
      } else if (name == ":path") {
        request.path = target_path(value);
      } else if (name == ":authority") {
        request.headers.add("host", std::string(value));  // what a Host header says in HTTP/1.1
      } else if (!name.starts_with(':')) {
        request.headers.add(std::string(name), std::string(value));
      }
    });
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                           std::size_t size, void* user_data) {
    return guarded([&] {
      Http2Connection& connection = self(user_data);
      Stream* stream = connection.find_stream(stream_id);
      // The rest of a body answered early is dropped rather than the stream reset: some clients
      // take a reset for a failure even after a whole response.
      if (!stream || stream->dispatched) return;
      std::string& body = stream->request.body;
      // Example: BODY_LIMIT is 2,097,152 bytes. With 2,000,000 bytes held, a 100,000-byte chunk
      // makes 2,100,000, which is over the limit, so the body is discarded and the stream is
      // dispatched at once as too_large, without waiting for END_STREAM.
      if (body.size() + size > BODY_LIMIT) {
        stream->request.body_state = BodyState::too_large;
        // Swapping with an empty string releases the buffer's memory, not just its contents.
        std::string().swap(body);
        connection.mark_ready(stream_id, *stream);
      } else {
        body.append(as_view(data, size));
      }
    });
  }

  static int on_frame_received(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    return guarded([&] {
      Http2Connection& connection = self(user_data);
      // Only HEADERS and DATA frames can end a request or carry its declared length.
      if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return;
      Stream* stream = connection.find_stream(frame->hd.stream_id);
      if (!stream) return;
      // END_STREAM on either frame type completes the request. A stream already dispatched early
      // as too_large is not queued a second time.
      if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
        if (!stream->dispatched) connection.mark_ready(frame->hd.stream_id, *stream);
      } else if (frame->hd.type == NGHTTP2_HEADERS && !stream->dispatched) {
        // A declared length over the limit is refused before any of the body is taken in.
        const auto length = stream->request.headers.find("content-length");
        std::uint64_t declared = 0;
        // A content-length that does not parse is left to the per-chunk check in on_data_chunk.
        if (length && std::from_chars(length->data(), length->data() + length->size(), declared).ec == std::errc{} &&
            declared > BODY_LIMIT) {
          stream->request.body_state = BodyState::too_large;
          connection.mark_ready(frame->hd.stream_id, *stream);
        }
      }
    });
  }

  // Runs for a reset, a normal finish and a teardown alike. A running handler is told to stop
  // before its record is erased, and with the record goes the response body that the data provider
  // points into.
  static int on_stream_closed(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
    Http2Connection& connection = self(user_data);
    if (Stream* stream = connection.find_stream(stream_id); stream && stream->stop_handler) stream->stop_handler();
    // Because the record is erased here, deliver looks the stream up again rather than holding a
    // pointer across the handler's run.
    connection.streams_.erase(stream_id);
    return 0;
  }

  // nghttp2 calls this while sending, to fill DATA frames. It copies up to length bytes from where
  // the last call stopped and flags EOF on the final piece. Example: a 40,000-byte body read with
  // a length of 16,384 takes three calls, of 16,384, 16,384 and 7,232 bytes.
  static ssize_t read_response_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                                    std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto& stream = *static_cast<Stream*>(source->ptr);
    const std::size_t count = std::min(length, stream.response_body.size() - stream.response_sent);
    std::memcpy(buffer, stream.response_body.data() + stream.response_sent, count);
    stream.response_sent += count;
    if (stream.response_sent == stream.response_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }

  // Built once; nghttp2 copies it into every session.
  static const nghttp2_session_callbacks* table() {
    static const auto callbacks = [] {
      nghttp2_session_callbacks* table = nullptr;
      nghttp2_session_callbacks_new(&table);
      nghttp2_session_callbacks_set_on_begin_headers_callback(table, on_begin_headers);
      nghttp2_session_callbacks_set_on_header_callback(table, on_header);
      nghttp2_session_callbacks_set_on_data_chunk_recv_callback(table, on_data_chunk);
      nghttp2_session_callbacks_set_on_frame_recv_callback(table, on_frame_received);
      nghttp2_session_callbacks_set_on_stream_close_callback(table, on_stream_closed);
      return std::unique_ptr<nghttp2_session_callbacks, decltype(&nghttp2_session_callbacks_del)>(
          table, nghttp2_session_callbacks_del);
    }();
    return callbacks.get();
  }
};

// Runs every callback for these bytes, then starts handlers for the requests they completed. It
// then wakes the writer, since nghttp2 may now have frames of its own to send. A false result
// means nghttp2 rejected the input or a callback failed, and the caller closes.
bool Http2Connection::feed(const void* data, std::size_t size) {
  const auto consumed = nghttp2_session_mem_recv(session_, static_cast<const std::uint8_t*>(data), size);
  if (consumed < 0) return false;
  start_ready_handlers();
  wake_writer();
  return true;
}

void Http2Connection::start_ready_handlers() {
  for (const std::int32_t stream_id : ready_) {
    Stream* stream = find_stream(stream_id);
    if (!stream) continue;
    // Each handler gets its own signal. The shared_ptr keeps the signal alive in both the stop
    // function and the completion handler, whichever of them runs last.
    const auto stop = std::make_shared<asio::cancellation_signal>();
    // A stream reset or a closed connection stops its handler, and with it any transfer; posted,
    // since the handler may be the one closing.
    stream->stop_handler = [executor = socket_.get_executor(), stop] {
      asio::post(executor, [stop] { stop->emit(asio::cancellation_type::terminal); });
    };
    // The request is moved out here, and later callbacks see dispatched and leave it alone. The
    // completion holds the connection by shared_ptr, so the connection outlives every running
    // handler.
    asio::co_spawn(socket_.get_executor(), router_->handle(std::move(stream->request)),
                   asio::bind_cancellation_slot(stop->slot(), [self = shared_from_this(), stream_id, stop](
                                                                  std::exception_ptr failure, Response response) {
                     self->deliver(stream_id, failure ? std::nullopt : std::optional(std::move(response)));
                   }));
  }
  ready_.clear();
}

// Back from a handler with its answer, or nullopt when the handler failed.
void Http2Connection::deliver(std::int32_t stream_id, std::optional<Response> response) {
  Stream* stream = find_stream(stream_id);
  if (closed_ || !stream) return;  // the peer reset the stream or left meanwhile
  // The handler has finished, so a later reset has nothing to stop.
  stream->stop_handler = nullptr;
  // A failed handler or a rejected response resets only this stream, with INTERNAL_ERROR; the
  // connection and its other streams carry on.
  if (!response || !submit(stream_id, *stream, std::move(*response))) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
  }
  wake_writer();
}

bool Http2Connection::submit(std::int32_t stream_id, Stream& stream, Response response) {
  const std::string status = std::to_string(response.status);
  const std::string length = std::to_string(response.body.size());
  std::vector<nghttp2_nv> fields;
  fields.push_back(header_pair(":status", status));
  for (const auto& field : response.headers) fields.push_back(header_pair(field.name, field.value));
  fields.push_back(header_pair("content-length", length));

  nghttp2_data_provider provider{};
  // The provider points into the Stream node, which stays in place in the map until
  // on_stream_closed erases it.
  provider.source.ptr = &stream;
  provider.read_callback = Callbacks::read_response_body;
  // With no data provider, for HEAD answers and empty bodies, the HEADERS frame alone ends the
  // stream.
  const bool has_body = !stream.head && !response.body.empty();
  if (has_body) stream.response_body = std::move(response.body);
  return nghttp2_submit_response(session_, stream_id, fields.data(), fields.size(), has_body ? &provider : nullptr) == 0;
}

// Pulls serialized frames from nghttp2 into a batch and writes the batch in one call, then
// repeats. Only when nothing is pending does it stop to decide: it closes if nghttp2 wants neither
// to read nor to write, and otherwise sleeps until woken.
asio::awaitable<void> Http2Connection::write_loop() {
  std::string batch;
  while (!closed_) {
    batch.clear();
    // The size is checked before each append, so a batch can pass write_batch by up to one chunk
    // from nghttp2.
    while (batch.size() < write_batch) {
      const std::uint8_t* data = nullptr;
      const auto size = nghttp2_session_mem_send(session_, &data);
      if (size < 0) {
        close();
        co_return;
      }
      if (size == 0) break;
      batch.append(as_view(data, static_cast<std::size_t>(size)));
    }
    if (!batch.empty()) {
      auto [error, written] = co_await asio::async_write(socket_, asio::buffer(batch), use_tuple);
      // After a write error, close sets closed_, so the continue leaves the loop.
      if (error) close();
      continue;
    }
    // This is how a finished session ends: once nghttp2 wants neither direction, the connection is
    // closed from here.
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
      close();
      co_return;
    }
    // The timer is re-armed each round because wake_writer cancels it. A cancel that comes during
    // async_write finds no wait to cancel, but after that write the writer loops back to mem_send
    // anyway, so nothing queued is missed.
    wakeup_.expires_at(asio::steady_timer::time_point::max());
    co_await wakeup_.async_wait(use_tuple);  // cancelled by wake_writer
  }
}

// A second call does nothing. It stops every running handler and closes the socket, which ends the
// pending read. It then wakes the writer so that both loops see closed_ and finish.
void Http2Connection::close() {
  if (closed_) return;
  closed_ = true;
  for (auto& [id, stream] : streams_) {
    if (stream.stop_handler) stream.stop_handler();
  }
  boost::system::error_code ignored;
  socket_.close(ignored);
  wakeup_.cancel();
}

// The session must exist and the server SETTINGS must be queued before the writer starts, so the
// SETTINGS are among its first output.
asio::awaitable<void> Http2Connection::run(boost::beast::flat_buffer received) {
  if (nghttp2_session_server_new(&session_, Callbacks::table(), this) != 0) co_return;
  // Allows 256 concurrent streams, each with an initial receive window of 1 << 20, which is
  // 1,048,576 bytes.
  const std::array settings = {
      nghttp2_settings_entry{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 256},
      nghttp2_settings_entry{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20},
  };
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) != 0) co_return;
  // The lambda holds a shared_ptr to the connection, keeping it alive while the writer runs.
  asio::co_spawn(socket_.get_executor(), [self = shared_from_this()] { return self->write_loop(); }, asio::detached);

  // The bytes read while matching the preface, the preface included, go through nghttp2 first.
  if (!feed(received.data().data(), received.size())) {
    close();
    co_return;
  }
  std::array<std::uint8_t, 16 * 1024> buffer;
  // Reading stops when the connection closes or nghttp2 wants no more input.
  while (!closed_ && nghttp2_session_want_read(session_)) {
    auto [error, count] = co_await socket_.async_read_some(asio::buffer(buffer), use_tuple);
    if (error || !feed(buffer.data(), count)) {
      close();
      co_return;
    }
  }
  wake_writer();  // the writer flushes what is left and closes
}

}  // namespace

asio::awaitable<void> serve_http2(asio::ip::tcp::socket socket, boost::beast::flat_buffer received,
                                  std::shared_ptr<const Router> router) {
  // A shared_ptr is needed because run, the writer and the handler completions all call
  // shared_from_this.
  auto connection = std::make_shared<Http2Connection>(std::move(socket), std::move(router));
  co_await connection->run(std::move(received));
}

}  // namespace portwright
