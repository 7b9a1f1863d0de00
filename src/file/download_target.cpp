/*
 * Manages a temporary file created beside the destination with a random suffix. The file is
 * renamed over the destination on commit and deleted by the destructor otherwise. An empty
 * temporary path marks that nothing is left to delete.
 */
#include "file/download_target.hpp"

#include <fmt/format.h>

#include <random>
#include <utility>

namespace portwright {

namespace fs = std::filesystem;

DownloadTarget::DownloadTarget(fs::path destination, fs::path temporary, platform::File file)
    : destination_(std::move(destination)), temporary_(std::move(temporary)), file_(std::move(file)) {}

DownloadTarget::DownloadTarget(DownloadTarget&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::exchange(other.temporary_, {})),
      file_(std::move(other.file_)) {}

DownloadTarget::~DownloadTarget() {
  if (temporary_.empty()) return;
  // Closes the handle before removal.
  file_.reset();
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

Result<DownloadTarget> DownloadTarget::create(const std::string& destination) {
  const fs::path destination_path = platform::path_from_utf8(destination);
  // Checks writability up front, before any temporary file is made.
  if (auto writable = platform::File::probe_writable(destination_path); !writable) return writable.error();
  std::random_device random;
  fs::path temporary = destination_path;
  // Two random 32-bit values give a 16-hex-digit suffix, as in "a.zip.0000abcd12345678.part".
  temporary += fmt::format(".{:08x}{:08x}.part", random(), random());
  auto file = platform::File::create(temporary);
  if (!file) return file.error();
  return DownloadTarget(destination_path, std::move(temporary), std::move(*file));
}

Result<void> DownloadTarget::commit() {
  file_.reset();
  if (auto renamed = platform::rename_file(temporary_, destination_); !renamed) return renamed;
  // Cleared only after a successful rename, so a failed rename still leaves the temporary file for
  // the destructor.
  temporary_.clear();
  return {};
}

}  // namespace portwright
