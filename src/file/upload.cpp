#include "file/upload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "core/blocking.hpp"
#include "file/http_client.hpp"
#include "file/logged_failure.hpp"
#include "file/logged_url.hpp"
#include "file/media_type.hpp"
#include "file/multipart.hpp"
#include "file/paths.hpp"
#include "log/log.hpp"
#include "model/body_fields.hpp"
#include "platform/platform.hpp"

namespace portwright {

namespace asio = boost::asio;

namespace {

// The only BodyFields keys sent, in form order.
constexpr std::array<std::string_view, 5> UPLOAD_FORM_FIELDS = {"key", "AWSAccessKeyId", "x-amz-security-token",
                                                                 "policy", "signature"};
constexpr std::uint64_t UPLOAD_CHUNK_SIZE = 4096;
constexpr std::uint32_t PROGRESS_LOG_EVERY = 500;
constexpr std::string_view FILE_PART_NAME = "file";

struct OpenFile {
  platform::File file;
  std::uint64_t size;
};

// Blocking: opens the caller's file and measures it. Only a failed opening is logged.
Result<OpenFile> open_upload_file(const std::string& file_path) {
  auto file = platform::File::open_read(platform::path_from_utf8(expand_path(file_path)));
  if (!file) {
    return failure_logged_in_msg(fmt::format("Error opening upload file: {}, {}", file.error().text, file_path));
  }
  const auto size = file->size();
  if (!size) return size.error();
  return OpenFile{std::move(*file), *size};
}

// The request body, pulled on a client thread: the framing before the file, the file in chunks,
// then the framing after it. Owns all it touches, since it may outlive the upload's task by a
// moment.
class UploadStream {
 public:
  UploadStream(MultipartFraming framing, OpenFile file, std::string id, std::shared_ptr<ProgressRegistry> registry)
      : framing_(std::move(framing)),
        file_(std::move(file.file)),
        file_size_(file.size),
        id_(std::move(id)),
        registry_(std::move(registry)) {}

  // As many pieces as the client's buffer has room for, so that it sends them together instead of
  // one 4096-byte write each. A chunk is still one whole read of the file with its own progress
  // record: the next is only read while a whole chunk fits.
  Result<std::size_t> fill(std::span<char> buffer) {
    std::size_t filled = 0;
    do {
      auto piece = next_piece(buffer.subspan(filled));
      if (!piece) return piece;
      if (*piece == 0) break;
      filled += *piece;
    } while (buffer.size() - filled >= UPLOAD_CHUNK_SIZE);
    return filled;
  }

  // Read by the task once the response has come, while a client thread may still hold the stream.
  std::uint64_t uploaded() const { return uploaded_.load(std::memory_order_relaxed); }

 private:
  // The next piece of the body: framing, or one chunk of the file. 0 once the body is complete.
  Result<std::size_t> next_piece(std::span<char> buffer) {
    if (read_failed_) return std::size_t{0};  // nothing at all follows a failed read
    if (before_sent_ < framing_.before_file.size()) return copy(framing_.before_file, before_sent_, buffer);
    if (!file_done_) {
      auto chunk = next_chunk(buffer);
      if (!chunk || *chunk > 0 || read_failed_) return chunk;
      file_done_ = true;
    }
    return copy(framing_.after_file, after_sent_, buffer);
  }

  static std::size_t copy(std::string_view framing, std::size_t& sent, std::span<char> buffer) {
    const std::size_t count = std::min(framing.size() - sent, buffer.size());
    std::memcpy(buffer.data(), framing.data() + sent, count);
    sent += count;
    return count;
  }

  // The next chunk of the file into the buffer; 0 ends the file part. Never more than file_size_
  // bytes in all, so a growing file cannot push the body past its announced length.
  Result<std::size_t> next_chunk(std::span<char> buffer) {
    const std::uint64_t uploaded = uploaded_.load(std::memory_order_relaxed);
    const std::uint64_t wanted =
        std::min({static_cast<std::uint64_t>(buffer.size()), UPLOAD_CHUNK_SIZE, file_size_ - uploaded});
    if (wanted == 0) return std::size_t{0};
    const auto read = file_.read(buffer.first(static_cast<std::size_t>(wanted)));
    if (!read) {
      // The body then falls short of its announced length, and the client fails the request.
      log::emit_formatted(log::Level::error, log::target::file, "Error reading upload file: {}", read.error().text);
      read_failed_ = true;
      return std::size_t{0};
    }
    if (*read == 0) return fail(fmt::format("upload file ended after {} of {} bytes", uploaded, file_size_));
    const std::uint64_t now_uploaded = uploaded + *read;
    uploaded_.store(now_uploaded, std::memory_order_relaxed);
    if (++chunks_ % PROGRESS_LOG_EVERY == 0) {
      log::emit(log::Level::info, log::target::file, "Uploading",
                {log::number("uploaded", now_uploaded), log::number("file_size", file_size_)});
    }
    if (auto recorded = registry_->set_progress(id_, file_size_, now_uploaded); !recorded) {
      return failure_logged_as_message(fmt::format("Error setting progress: {}", recorded.error().text));
    }
    return *read;
  }

  const MultipartFraming framing_;
  const platform::File file_;
  const std::uint64_t file_size_;
  const std::string id_;
  const std::shared_ptr<ProgressRegistry> registry_;
  std::size_t before_sent_ = 0;
  std::size_t after_sent_ = 0;
  bool file_done_ = false;
  bool read_failed_ = false;
  std::uint32_t chunks_ = 0;
  std::atomic<std::uint64_t> uploaded_ = 0;
};

}  // namespace

asio::awaitable<Result<void>> upload(std::string id, std::string file_path, std::string url, std::string body,
                                     std::shared_ptr<ProgressRegistry> registry) {
  log::emit(log::Level::info, log::target::file, "Starting upload",
            {log::display("url", logged_url(url)), log::display("file_path", file_path)});

  // Made apart from the co_await: g++ 12 destroys a capturing lambda temporary there twice.
  auto open = [file_path] { return open_upload_file(file_path); };
  auto opened = co_await run_blocking(std::move(open));
  if (!opened) co_return opened.error();
  const std::uint64_t file_size = opened->size;

  if (auto recorded = registry->set_progress(id, file_size, 0); !recorded) {
    co_return failure_logged_as_message(recorded.error().text);
  }
  log::emit(log::Level::info, log::target::file, "Upload file size", {log::number("file_size", file_size)});

  const std::string_view file_name = form_file_name(file_path);
  const auto fields = read_body_fields(body);
  if (!fields) {
    log::emit(log::Level::error, log::target::file, "", {log::text("msg", "Failed to parse json request")});
    co_return fields.error();
  }
  std::vector<TextPart> text_parts;
  for (const std::string_view name : UPLOAD_FORM_FIELDS) {
    const auto found = fields->find(std::string(name));
    if (found != fields->end()) text_parts.push_back({name, form_text_value(found->second)});
  }
  const std::string boundary = random_boundary();
  MultipartFraming framing = frame_form(boundary, text_parts, {FILE_PART_NAME, file_name, media_type_for(file_name)});
  // The client announces this as the Content-Length, so the body is never sent chunked.
  const std::uint64_t content_length = framing_length(framing) + file_size;

  const auto stream = std::make_shared<UploadStream>(std::move(framing), std::move(*opened), id, registry);
  auto transfer =
      HttpTransfer::post(url, content_length, [stream](std::span<char> buffer) { return stream->fill(buffer); });
  if (!transfer) co_return transfer.error();
  if (auto added = transfer->add_header("Content-Type: " + form_content_type(boundary)); !added) {
    co_return added.error();
  }
  const auto head = co_await transfer->send();
  if (!head) co_return head.error();
  if (head->status < 200 || head->status > 299) {
    co_return fail(fmt::format("Failed to upload file. Status: {} {}", head->status, reason_phrase(head->status)));
  }
  log::emit(log::Level::info, log::target::file, "Finished uploading",
            {log::display("file_name", file_name), log::number("uploaded", stream->uploaded()),
             log::number("file_size", file_size)});
  co_return Result<void>{};
}

}  // namespace portwright
