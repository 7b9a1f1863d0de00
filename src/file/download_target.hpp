#pragma once

// Where a download's body goes: a temporary file beside the destination, which takes the
// destination's place only once the whole body has arrived, so a failed download loses nothing.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/platform.hpp"

namespace portwright {

class DownloadTarget {
 public:
  // Fails, before any body is read, when the destination cannot be written.
  static Result<DownloadTarget> create(const std::string& destination);

  DownloadTarget(DownloadTarget&& other) noexcept;
  DownloadTarget& operator=(DownloadTarget&&) = delete;
  DownloadTarget(const DownloadTarget&) = delete;
  ~DownloadTarget();  // removes the temporary file unless it was committed

  // The open temporary file, handed once to whoever writes the body.
  platform::File take_file() { return std::move(*file_); }
  // Moves the temporary file into the destination's place; its writer must have closed it.
  Result<void> commit();

 private:
  DownloadTarget(std::filesystem::path destination, std::filesystem::path temporary, platform::File file);

  std::filesystem::path destination_;
  std::filesystem::path temporary_;  // empty once committed or moved from
  std::optional<platform::File> file_;
};

}  // namespace portwright
