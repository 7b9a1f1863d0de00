#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace portwright {

struct Args {
  std::optional<std::string> command;
  std::optional<std::string> user_home;  // accepted, used by no role
};

// What the process prints and returns instead of running: help, or a usage error.
struct EarlyExit {
  int status;
  std::string text;
  bool to_standard_error;
};

// `program` is the file name the executable was invoked under; `words` the arguments after it.
std::variant<Args, EarlyExit> parse_command_line(std::string_view program, const Result<std::vector<std::string>>& words);

}  // namespace portwright
