#include "file/paths.hpp"

#include <filesystem>

#include "file/logged_failure.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"

namespace portwright {

namespace fs = std::filesystem;

namespace {

// The last component ignoring trailing separators, like a path's file name in most shells.
fs::path without_trailing_separators(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// "a.zip", "archive.tar.gz" and "report." have one; "README", ".profile" and ".." do not.
bool has_extension(const fs::path& path) {
  const std::string name = platform::path_to_utf8(path.filename());
  return name != ".." && name.find('.', 1) != std::string::npos;
}

}  // namespace

std::string expand_path(std::string_view path) {
  if (path.empty() || path[0] != '~') return std::string(path);
  if (path.size() > 1 && path[1] != '/' && path[1] != '\\') return std::string(path);
  const auto profile = platform::profile_folder();
  if (!profile) return std::string(path);
  return *profile + std::string(path.substr(1));
}

Result<void> prepare_destination(std::string_view path) {
  const std::string expanded = expand_path(path);
  log::emit_formatted(log::Level::info, log::target::file, "Expanded path: {}", expanded);

  const fs::path destination = without_trailing_separators(platform::path_from_utf8(expanded));
  if (destination.empty() || !destination.has_relative_path()) {
    return failure_logged_in_msg("Failed getting the parent dir for: " + expanded);
  }
  const fs::path parent = destination.parent_path();
  const std::string parent_text = platform::path_to_utf8(parent);

  std::error_code query_error;
  const auto entry = fs::status(parent, query_error);
  if (!query_error && fs::exists(entry)) {
    log::emit_formatted(log::Level::info, log::target::file, "Already exists: {}", parent_text);
    return {};
  }
  // A failed query, whatever its cause, only means the folders are to be made.
  if (has_extension(destination)) {
    log::emit_formatted(log::Level::info, log::target::file, "Creating directories: {}", parent_text);
    return platform::create_folders(parent);
  }
  log::emit_formatted(log::Level::info, log::target::file, "Creating directories: {}", expanded);
  return platform::create_folders(destination);
}

}  // namespace portwright
