#pragma once

// The protocol-neutral request and response that both HTTP sessions exchange with the router.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portwright {

// Header fields in arrival order; names compare case-insensitively.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  void add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }
  void reserve(std::size_t count) { fields_.reserve(count); }
  // Replaces every field of that name with one field holding `value`.
  void set(std::string_view name, std::string value);
  // The first field of that name.
  std::optional<std::string_view> find(std::string_view name) const;

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

// How far the request body arrived.
enum class BodyState { complete, too_large, failed };

struct Request {
  std::string method;
  std::string path;  // without the query
  Headers headers{};
  std::string body{};
  BodyState body_state = BodyState::complete;
  std::string body_error{};  // why the body failed to arrive, for BodyState::failed
};

struct Response {
  unsigned status = 200;
  Headers headers{};  // lower-case names; the sessions add content-length
  std::string body{};
};

Response json_response(unsigned status, std::string body);
Response text_response(unsigned status, std::string text);

// The path part of a request target: origin form ("/a?b") or absolute form ("http://h/a?b").
std::string_view target_path(std::string_view target);

}  // namespace portwright
