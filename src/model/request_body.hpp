#pragma once

// The JSON bodies of the two POST routes, and the readers that turn request bytes into them.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace portwright {

// Codes of RequestBody::action; any other value is read fine and refused when dispatched.
enum class Action : std::int8_t { download = 1, upload = 2 };

struct RequestBody {
  std::string id;
  std::string url;
  std::string body;
  std::string path;
  std::int8_t action = 0;
};

struct ProgressRequestBody {
  std::string id;
};

// A body that cannot be read: the HTTP status and the plain-text reply that says why.
struct BodyRejection {
  unsigned status;
  std::string text;
};

template <class Body>
using BodyRead = std::variant<Body, BodyRejection>;

// 400 when the bytes are not JSON, 422 when the JSON does not fit the body; text after the first
// JSON document is ignored.
BodyRead<RequestBody> read_request_body(std::string_view json);
BodyRead<ProgressRequestBody> read_progress_request_body(std::string_view json);

}  // namespace portwright
