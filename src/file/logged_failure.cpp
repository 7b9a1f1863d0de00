/*
 * Logs a file-action failure at error level and returns the same text as the Error.
 */
#include "file/logged_failure.hpp"

#include "log/log.hpp"

namespace portwright {

Error failure_logged_in_msg(std::string text) {
  log::emit(log::Level::error, log::target::file, "", {log::text("msg", text)});
  return fail(std::move(text));
}

Error failure_logged_as_message(std::string text) {
  log::emit(log::Level::error, log::target::file, text);
  return fail(std::move(text));
}

}  // namespace portwright
