/*
 * Socket errors in the OS category get the platform's own wording; errors in any other category
 * fall back to the error code's message.
 */
#include "server/error_text.hpp"

#include "platform/platform.hpp"

namespace portwright {

std::string error_text(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category()) return platform::os_error_text(error.value());
  return error.message();
}

}  // namespace portwright
