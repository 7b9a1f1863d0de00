#include "file/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/ascii.hpp"
#include "core/blocking.hpp"
#include "file/system_proxy.hpp"
#include "platform/platform.hpp"

namespace portwright {

namespace asio = boost::asio;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// What a client thread tells the waiting task: the head has come (the transfer is paused), or
// the transfer has ended.
struct Event {
  bool finished = false;
  ResponseHead head{};
  CURLcode code = CURLE_OK;
  std::string error{};
};

using EventChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Event)>;

class ClientThread;

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The URL as the client reads it; spaces are encoded the way a browser would send them. Schemes
// the client was built without are read too: the transfer refuses them, with the scheme named.
Result<UrlHandle> parse_url(std::string_view url) {
  UrlHandle parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return fail("cannot create a URL parser");
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                                      CURLU_ALLOW_SPACE | CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return parsed;
}

template <class Value>
Result<void> set_option(CURL* easy, CURLoption option, Value value) {
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  return {};
}

}  // namespace

struct HttpTransfer::State {
  ~State() {
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_url_cleanup(url);
  }

  ResponseHead head() const {
    ResponseHead head;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    return head;
  }

  // Client thread: the transfer has ended with `code`.
  void finish(CURLcode code) {
    Event event{.finished = true, .head = head(), .code = code};
    if (code != CURLE_OK) {
      // A body callback's own failure is the reason; curl would only say a callback failed.
      const bool callback_failed = code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK;
      event.error = callback_failed && !callback_failure.empty() ? callback_failure
                    : error_buffer[0] != '\0'                    ? std::string(error_buffer)
                                                                 : curl_easy_strerror(code);
    }
    deliver(std::move(event));
  }

  // Client thread: hands an event to the waiting task, unless the task side has gone already.
  void deliver(Event event) {
    const std::lock_guard lock(events_mutex);
    if (events) events->try_send(boost::system::error_code(), std::move(event));
  }

  // No exception may unwind through curl's C frames; one fails the transfer instead.
  template <class Callback>
  static std::size_t guarded(std::size_t on_exception, Callback&& callback) noexcept {
    try {
      return callback();
    } catch (...) {
      return on_exception;
    }
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    return guarded(0, [&] { return static_cast<State*>(user)->take_body({data, size * count}); });
  }

  static std::size_t on_request_body(char* buffer, std::size_t size, std::size_t count, void* user) {
    return guarded(CURL_READFUNC_ABORT, [&] { return static_cast<State*>(user)->give_body({buffer, size * count}); });
  }

  std::size_t take_body(std::string_view data) {
    if (!head_seen) {
      // Hold the body until the task has judged the head; curl hands these bytes again later.
      head_seen = true;
      deliver(Event{.head = head()});
      return CURL_WRITEFUNC_PAUSE;
    }
    if (!callback_failure.empty()) return 0;  // a sink that failed takes nothing more
    auto taken = sink(data);
    if (!taken) {
      callback_failure = taken.error().text;
      return 0;
    }
    return data.size();
  }

  std::size_t give_body(std::span<char> buffer) {
    auto filled = source(buffer);
    if (!filled) {
      callback_failure = filled.error().text;
      return CURL_READFUNC_ABORT;
    }
    // curl would wait for the missing bytes for ever: a body shorter than announced is an error.
    if (*filled == 0 && body_sent < body_length) {
      callback_failure = fmt::format("request body ended after {} of {} bytes", body_sent, body_length);
      return CURL_READFUNC_ABORT;
    }
    body_sent += *filled;
    return *filled;
  }

  CURL* easy = curl_easy_init();
  CURLU* url = nullptr;
  curl_slist* headers = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  BodySource source;
  std::uint64_t body_length = 0;  // announced
  std::uint64_t body_sent = 0;    // client thread
  BodySink sink;                  // set before the paused transfer is resumed
  std::string callback_failure;   // client thread
  bool head_seen = false;    // client thread
  // Made and dropped by the task side; the channel must not outlive the runtime it belongs to.
  std::mutex events_mutex;
  std::optional<EventChannel> events;  // guarded by events_mutex
  ClientThread* thread = nullptr;
  bool in_flight = false;  // task side
  bool finished = false;   // task side
};

namespace {

// One thread driving a curl multi handle. Tasks hand it transfers through a command queue.
class ClientThread {
 public:
  using State = HttpTransfer::State;

  ClientThread() : multi_(curl_multi_init()), thread_([this] { run(); }) {}

  enum class Kind { add, resume, abandon };

  void add(std::shared_ptr<State> state) { command(Kind::add, std::move(state)); }
  void resume(std::shared_ptr<State> state) { command(Kind::resume, std::move(state)); }
  void abandon(std::shared_ptr<State> state) { command(Kind::abandon, std::move(state)); }

 private:
  struct Command {
    Kind kind;
    std::shared_ptr<State> state;
  };

  void command(Kind kind, std::shared_ptr<State> state) {
    {
      const std::lock_guard lock(mutex_);
      commands_.push_back({kind, std::move(state)});
    }
    curl_multi_wakeup(multi_);
  }

  void apply(Command& command) {
    CURL* easy = command.state->easy;
    switch (command.kind) {
      case Kind::add:
        if (const CURLMcode code = curl_multi_add_handle(multi_, easy); code != CURLM_OK) {
          command.state->deliver(Event{.finished = true, .code = CURLE_FAILED_INIT, .error = curl_multi_strerror(code)});
          return;
        }
        active_.emplace(easy, std::move(command.state));
        return;
      case Kind::resume:
        // Resuming hands over the held bytes at once; a sink failing on them ends the transfer.
        if (active_.contains(easy) && curl_easy_pause(easy, CURLPAUSE_CONT) != CURLE_OK) end(easy, CURLE_WRITE_ERROR);
        return;
      case Kind::abandon:
        if (active_.erase(easy) > 0) curl_multi_remove_handle(multi_, easy);
        return;
    }
  }

  void end(CURL* easy, CURLcode code) {
    const auto found = active_.find(easy);
    if (found == active_.end()) return;
    const auto state = found->second;
    curl_multi_remove_handle(multi_, easy);
    active_.erase(found);
    state->finish(code);
  }

  [[noreturn]] void run() {
    // Transfers are bulk work: a poll of their progress must not wait behind them for a processor.
    platform::lower_thread_priority();
    for (;;) {
      std::vector<Command> commands;
      {
        const std::lock_guard lock(mutex_);
        commands.swap(commands_);
      }
      for (auto& command : commands) apply(command);

      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        end(message->easy_handle, message->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_;
  std::mutex mutex_;
  std::vector<Command> commands_;  // guarded by mutex_
  std::unordered_map<CURL*, std::shared_ptr<State>> active_;
  std::thread thread_;
};

// The client threads live as long as the process; transfers are spread over them in turn.
ClientThread& next_client_thread() {
  static const auto threads = [] {
    auto* created = new std::vector<std::unique_ptr<ClientThread>>();
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      created->push_back(std::make_unique<ClientThread>());
    }
    return created;
  }();
  static std::atomic<std::size_t> next{0};
  return *(*threads)[next++ % threads->size()];
}

// One part of a parsed URL as curl reads it, hosts in punycode.
Result<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (const CURLUcode code = curl_url_get(url, part, &text, CURLU_PUNYCODE); code != CURLUE_OK) {
    return fail(curl_url_strerror(code));
  }
  std::string copy(text);
  curl_free(text);
  return copy;
}

// libcurl reads proxies from the environment only; the system's settings apply when it has none.
Result<void> use_system_proxy(CURL* easy, CURLU* url) {
  const auto whole = url_part(url, CURLUPART_URL);
  if (!whole) return whole.error();
  const auto scheme = url_part(url, CURLUPART_SCHEME);
  if (!scheme) return scheme.error();
  const auto host = url_part(url, CURLUPART_HOST);
  if (!host) return host.error();
  const auto proxy = system_proxy(*whole, ascii_lowercase(*scheme), ascii_lowercase(*host));
  if (!proxy) return {};
  return set_option(easy, CURLOPT_PROXY, proxy->c_str());
}

Result<std::shared_ptr<HttpTransfer::State>> new_state(std::string_view url) {
  // Once, before the first handle, as curl asks.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) return fail(curl_easy_strerror(initialised));
  auto state = std::make_shared<HttpTransfer::State>();
  CURL* easy = state->easy;
  if (!easy) return fail("cannot create the HTTP client");
  auto parsed = parse_url(url);
  if (!parsed) return parsed.error();
  state->url = parsed->release();
  for (auto set : {set_option(easy, CURLOPT_CURLU, state->url), set_option(easy, CURLOPT_ERRORBUFFER, state->error_buffer),
                   set_option(easy, CURLOPT_NOSIGNAL, 1L), set_option(easy, CURLOPT_FOLLOWLOCATION, 1L),
                   // A connection of its own, as with a new client per transfer: a body that
                   // cannot be rewound is never retried on a stale pooled connection.
                   set_option(easy, CURLOPT_FRESH_CONNECT, 1L), set_option(easy, CURLOPT_FORBID_REUSE, 1L),
                   set_option(easy, CURLOPT_MAXREDIRS, 10L), set_option(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
                   set_option(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
                   set_option(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::State::on_body),
                   set_option(easy, CURLOPT_WRITEDATA, state.get())}) {
    if (!set) return set.error();
  }
  return state;
}

}  // namespace

Result<std::string> client_url_host(std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed) return parsed.error();
  const auto host = url_part(parsed->get(), CURLUPART_HOST);
  if (!host) return host.error();
  return ascii_lowercase(*host);
}

HttpTransfer::HttpTransfer(std::shared_ptr<State> state) : state_(std::move(state)) {}
HttpTransfer::HttpTransfer(HttpTransfer&&) noexcept = default;
HttpTransfer& HttpTransfer::operator=(HttpTransfer&&) noexcept = default;

HttpTransfer::~HttpTransfer() {
  if (!state_) return;
  {
    const std::lock_guard lock(state_->events_mutex);
    state_->events.reset();
  }
  if (state_->in_flight) state_->thread->abandon(state_);
}

Result<HttpTransfer> HttpTransfer::get(std::string_view url) {
  auto state = new_state(url);
  if (!state) return state.error();
  return HttpTransfer(std::move(*state));
}

Result<HttpTransfer> HttpTransfer::post(std::string_view url, std::uint64_t length, BodySource source) {
  auto state = new_state(url);
  if (!state) return state.error();
  CURL* easy = (*state)->easy;
  (*state)->source = std::move(source);
  (*state)->body_length = length;
  for (auto set : {set_option(easy, CURLOPT_POST, 1L),
                   set_option(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length)),
                   set_option(easy, CURLOPT_READFUNCTION, &State::on_request_body),
                   set_option(easy, CURLOPT_READDATA, state->get())}) {
    if (!set) return set.error();
  }
  HttpTransfer transfer(std::move(*state));
  // The length is known up front: no waiting for a 100 Continue that some servers never send.
  if (auto added = transfer.add_header("Expect:"); !added) return added.error();
  return transfer;
}

Result<void> HttpTransfer::add_header(std::string_view line) {
  curl_slist* extended = curl_slist_append(state_->headers, std::string(line).c_str());
  if (!extended) return fail("cannot add a request header");
  state_->headers = extended;
  return set_option(state_->easy, CURLOPT_HTTPHEADER, state_->headers);
}

asio::awaitable<Result<ResponseHead>> HttpTransfer::send() {
  // The system's proxy settings may mean fetching a proxy script: never on the runtime's threads.
  auto look_up_proxy = [state = state_] { return use_system_proxy(state->easy, state->url); };
  const auto proxied = co_await run_blocking(std::move(look_up_proxy));
  if (!proxied) co_return proxied.error();

  const auto executor = co_await asio::this_coro::executor;
  {
    const std::lock_guard lock(state_->events_mutex);
    state_->events.emplace(executor, 2);
  }
  state_->thread = &next_client_thread();
  state_->in_flight = true;
  state_->thread->add(state_);
  auto [error, event] = co_await state_->events->async_receive(use_tuple);
  if (error) co_return fail(error.message());  // cancelled: the destructor abandons the transfer
  if (event.finished) {
    state_->in_flight = false;
    state_->finished = true;
    if (event.code != CURLE_OK) co_return fail(std::move(event.error));
  }
  co_return event.head;
}

asio::awaitable<Result<void>> HttpTransfer::receive_body(BodySink sink) {
  if (state_->finished) co_return Result<void>{};
  state_->sink = std::move(sink);
  state_->thread->resume(state_);
  auto [error, event] = co_await state_->events->async_receive(use_tuple);
  if (error) co_return fail(error.message());
  state_->in_flight = false;
  state_->finished = true;
  if (event.code != CURLE_OK) co_return fail(std::move(event.error));
  co_return Result<void>{};
}

}  // namespace portwright
