#pragma once

#include <string>
#include <vector>

#include "server/http_message.hpp"

namespace portwright {

// The cross-origin policy: which pages may read the answers, and the preflight reply.
class Cors {
 public:
  explicit Cors(std::vector<std::string> allowed_origins) : allowed_origins_(std::move(allowed_origins)) {}

  // The answer to any OPTIONS request, before decorate adds the origin headers.
  static Response preflight();
  // Adds the policy's headers to any answer on its way out.
  void decorate(const Request& request, Response& response) const;

 private:
  std::vector<std::string> allowed_origins_;
};

}  // namespace portwright
