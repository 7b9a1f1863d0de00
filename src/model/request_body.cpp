#include "model/request_body.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>

#include "model/json_events.hpp"

namespace portwright {

namespace {

using json::Container;
using json::Problem;
using json::Scalar;

// Where a member's value is stored; the type decides which JSON values fit.
using Target = std::variant<std::string*, std::int8_t*>;

struct Field {
  std::string_view name;
  Target target;
  bool seen = false;
};

std::string invalid_type(std::string_view found, const Target& target) {
  return fmt::format("invalid type: {}, expected {}", found,
                     std::holds_alternative<std::string*>(target) ? "a string" : "i8");
}

// Stores the value, or says why it does not fit: strings are never converted, and an integer must
// be written without fraction or exponent.
std::optional<std::string> store(const Target& target, const Scalar& value) {
  if (auto* const text = std::get_if<std::string*>(&target)) {
    const auto* const string = std::get_if<std::string_view>(&value);
    if (!string) return invalid_type(json::describe(value), target);
    (*text)->assign(*string);
    return std::nullopt;
  }
  const auto* const negative_or_small = std::get_if<std::int64_t>(&value);
  const auto* const positive = std::get_if<std::uint64_t>(&value);
  if (!negative_or_small && !positive) return invalid_type(json::describe(value), target);
  if (negative_or_small ? !std::in_range<std::int8_t>(*negative_or_small) : !std::in_range<std::int8_t>(*positive)) {
    return fmt::format("invalid value: {}, expected i8", json::describe(value));
  }
  *std::get<std::int8_t*>(target) = static_cast<std::int8_t>(negative_or_small ? *negative_or_small : *positive);
  return std::nullopt;
}

// Fills the fields from a map of their names or from a sequence of their values in field order.
// Errors of one member name it as a path ("action", "[4]"); errors of the whole document do not.
class StructSink final : public json::EventSink {
 public:
  StructSink(std::string_view name, std::span<Field> fields) : name_(name), fields_(fields) {}

  std::optional<Problem> begin(Container container, std::size_t depth) override {
    if (depth == 0) {
      shape_ = container;
      return std::nullopt;
    }
    if (depth > 1) return std::nullopt;
    return fill_member([&](const Target& target) { return invalid_type(json::describe(container), target); });
  }

  std::optional<Problem> end(Container, std::size_t depth) override {
    if (depth > 0) return std::nullopt;
    if (shape_ == Container::sequence) {
      if (next_index_ == fields_.size()) return std::nullopt;
      return Problem{fmt::format("invalid length {}, expected struct {} with {} element{}", next_index_, name_,
                                 fields_.size(), fields_.size() == 1 ? "" : "s")};
    }
    const auto missing = std::ranges::find(fields_, false, &Field::seen);
    if (missing == fields_.end()) return std::nullopt;
    return Problem{fmt::format("missing field `{}`", missing->name)};
  }

  std::optional<Problem> key(std::string_view key, std::size_t depth) override {
    if (depth > 1) return std::nullopt;
    const auto field = std::ranges::find(fields_, key, &Field::name);
    member_ = field == fields_.end() ? nullptr : &*field;
    if (!member_) return std::nullopt;
    if (member_->seen) return Problem{fmt::format("duplicate field `{}`", key)};
    member_->seen = true;
    return std::nullopt;
  }

  std::optional<Problem> scalar(const Scalar& value, std::size_t depth) override {
    if (depth == 0) {
      return Problem{fmt::format("invalid type: {}, expected struct {}", json::describe(value), name_)};
    }
    if (depth > 1) return std::nullopt;
    return fill_member([&](const Target& target) { return store(target, value); });
  }

 private:
  // Applies `fill` to the target of the member value just read; the value of an unknown key is
  // skipped.
  template <class Fill>
  std::optional<Problem> fill_member(Fill fill) {
    Field* field = member_;
    std::string path;
    if (shape_ == Container::sequence) {
      if (next_index_ == fields_.size()) return Problem{"trailing characters", true};
      field = &fields_[next_index_];
      path = fmt::format("[{}]", next_index_++);
    } else if (field) {
      path = field->name;
    } else {
      return std::nullopt;
    }
    std::optional<std::string> refusal = fill(field->target);
    if (!refusal) return std::nullopt;
    return Problem{fmt::format("{}: {}", path, *refusal)};
  }

  std::string_view name_;
  std::span<Field> fields_;
  Container shape_ = Container::map;
  Field* member_ = nullptr;  // in a map: the field named by the last key, none for an unknown key
  std::size_t next_index_ = 0;  // in a sequence: the field that the next element fills
};

std::optional<BodyRejection> read_struct(std::string_view name, std::span<Field> fields, std::string_view json) {
  StructSink sink(name, fields);
  std::optional<Problem> problem = json::read_events(json, json::Notation::leading_document, sink);
  if (!problem) return std::nullopt;
  if (problem->malformed) {
    return BodyRejection{400, "Failed to parse the request body as JSON: " + std::move(problem->description)};
  }
  return BodyRejection{422, "Failed to deserialize the JSON body into the target type: " + std::move(problem->description)};
}

}  // namespace

BodyRead<RequestBody> read_request_body(std::string_view json) {
  RequestBody body;
  std::array fields{Field{"id", &body.id}, Field{"url", &body.url}, Field{"body", &body.body},
                    Field{"path", &body.path}, Field{"action", &body.action}};
  if (auto rejection = read_struct("RequestBody", fields, json)) return *std::move(rejection);
  return body;
}

BodyRead<ProgressRequestBody> read_progress_request_body(std::string_view json) {
  ProgressRequestBody body;
  std::array fields{Field{"id", &body.id}};
  if (auto rejection = read_struct("ProgressRequestBody", fields, json)) return *std::move(rejection);
  return body;
}

}  // namespace portwright
