#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace portwright {

// The display text of a socket error: the system's message and code for OS errors.
std::string error_text(const boost::system::error_code& error);

}  // namespace portwright
