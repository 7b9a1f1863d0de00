/*
 * Downloads a URL to a path in stages, each of which can end the coroutine with an Error. It
 * checks the origin, prepares directories off the runtime threads, records an unknown total, and
 * sends the GET with a bearer token. It then requires a 2xx status and a content length. The body
 * streams through a shared BodyToFile into a temporary DownloadTarget file on a client thread. The
 * download commits only if the byte count matches the announced length.
 */
#include "file/download.hpp"

#include <fmt/format.h>

#include "core/blocking.hpp"
#include "file/download_target.hpp"
#include "file/http_client.hpp"
#include "file/logged_failure.hpp"
#include "file/logged_url.hpp"
#include "file/paths.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "server/origin_policy.hpp"
#include "server/url_host.hpp"

namespace portwright {

namespace asio = boost::asio;

namespace {

// With 500, the 500th, 1000th and later chunks each emit one progress line.
constexpr std::uint64_t progress_log_every = 500;

// Writes the body into the file as it arrives, on a client thread; owns all it touches, since
// it may outlive the task that started it by a moment.
struct BodyToFile {
  // Runs on a client thread for each chunk. A write failure is returned unchanged, while a
  // registry failure is logged first; either one stops the transfer.
  Result<void> operator()(std::string_view chunk) {
    if (auto written = file->write_all(chunk); !written) return written;
    downloaded += chunk.size();
    if (++chunks % progress_log_every == 0) {
      log::emit(log::Level::info, log::target::file, "Downloading",
                {log::number("downloaded", downloaded), log::number("total", total)});
    }
    // Progress is recorded for every chunk, whether or not a log line was emitted.
    if (auto recorded = registry->set_progress(id, total, downloaded); !recorded) {
      return failure_logged_as_message(recorded.error().text);
    }
    return {};
  }

  std::optional<platform::File> file;  // closed once the body is complete
  std::string id;
  std::shared_ptr<ProgressRegistry> registry;
  std::uint64_t total;
  std::uint64_t downloaded = 0;
  std::uint64_t chunks = 0;
};

}  // namespace

asio::awaitable<Result<void>> download(std::string id, std::string url, std::string path, std::string token,
                                       std::shared_ptr<ProgressRegistry> registry) {
  log::emit(log::Level::info, log::target::file, "Starting download",
            {log::text("url", logged_url(url)), log::text("destination", path)});
  // The client must connect to the very host that passed the test, whatever its URL parser makes
  // of backslashes, user information or escapes.
  if (!is_allowed_origin_url(url) || client_url_host(url).value_or("") != parse_url_host(url).value_or("")) {
    co_return failure_logged_in_msg("Downloads are only allowed if they originate from vantrel");
  }

  // Named, not temporary: g++ 12 destroys closures that are temporaries of a co_await twice.
  auto prepare = [path] { return prepare_destination(path); };
  const auto prepared = co_await run_blocking(std::move(prepare));
  if (!prepared) co_return failure_logged_in_msg("Error creating directories: " + prepared.error().text);

  // Registers the id with no total before any request, so progress can be polled while the head is
  // awaited.
  if (auto recorded = registry->set_progress(id, std::nullopt, 0); !recorded) {
    co_return failure_logged_as_message(recorded.error().text);
  }

  auto transfer = HttpTransfer::get(url);
  if (!transfer) co_return transfer.error();
  if (auto added = transfer->add_header("Authorization: Bearer " + token); !added) co_return added.error();
  const auto head = co_await transfer->send();
  if (!head) co_return head.error();
  if (head->status < 200 || head->status > 299) {
    co_return failure_logged_as_message(
        fmt::format("Failed to download file. {} {}", head->status, reason_phrase(head->status)));
  }
  // The completeness check below depends on a length, so a response without one is refused before
  // any file is created.
  if (!head->content_length) co_return fail("Failed to get content length");
  const std::uint64_t total = *head->content_length;
  log::emit(log::Level::info, log::target::file, "Content length total", {log::number("total", total)});

  auto create = [path] { return DownloadTarget::create(expand_path(path)); };
  auto target = co_await run_blocking(std::move(create));
  if (!target) {
    co_return failure_logged_in_msg(fmt::format("Error creating download file: {}, {}", target.error().text, path));
  }

  // Shared so the client thread's copy of the sink keeps it alive, while this task still reads
  // downloaded afterwards.
  const auto sink = std::make_shared<BodyToFile>(BodyToFile{target->take_file(), id, registry, total});
  BodySink to_file = [sink](std::string_view chunk) { return (*sink)(chunk); };
  auto received = co_await transfer->receive_body(std::move(to_file));
  if (!received) co_return received.error();
  // A short body returns early; the target's destructor then deletes the temporary file, leaving
  // the destination untouched.
  if (sink->downloaded != total) {
    co_return fail(fmt::format("body ended after {} of {} bytes", sink->downloaded, total));
  }
  // Closes the file before commit, which requires its writer to have closed it.
  sink->file.reset();
  // Captures a pointer to the target held in this coroutine frame, which outlives the awaited
  // call.
  auto commit = [target = &*target] { return target->commit(); };
  const auto committed = co_await run_blocking(std::move(commit));
  if (!committed) co_return committed.error();

  log::emit(log::Level::info, log::target::file, "Download finished successfully",
            {log::text("destination", path), log::number("downloaded", sink->downloaded), log::number("total", total)});
  co_return Result<void>{};
}

}  // namespace portwright
