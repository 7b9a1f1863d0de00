/*
 * Reads an upload's JSON object into a map from each key to its value as compact JSON text.
 * read_events drives FieldsSink with begin, key, scalar and end events, each tagged with a depth.
 * Depth 0 is the root, which must be a map, and depth 1 holds its members. Each member key
 * restarts one shared rapidjson writer, every later event is written into it, and the member is
 * stored once its value completes at depth 1.
 */
#include "model/body_fields.hpp"

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <optional>
#include <type_traits>
#include <utility>

#include "model/json_events.hpp"

namespace portwright {

namespace {

using json::Container;
using json::Problem;
using json::Scalar;

Problem not_a_map(std::string_view found) { return Problem{fmt::format("invalid type: {}, expected a map", found)}; }

// Collects each top-level member, re-writing its value compactly while its events arrive.
class FieldsSink final : public json::EventSink {
 public:
  // Rvalue-only, so the fields are moved out once parsing is over.
  BodyFields take() && { return std::move(fields_); }

  std::optional<Problem> begin(Container container, std::size_t depth) override {
    // A root sequence fails here, and a root scalar fails in scalar: `5` gives "invalid type:
    // integer `5`, expected a map".
    if (depth == 0) return container == Container::map ? std::nullopt : std::optional(not_a_map(json::describe(container)));
    container == Container::map ? writer_.StartObject() : writer_.StartArray();
    return std::nullopt;
  }

  std::optional<Problem> end(Container container, std::size_t depth) override {
    if (depth == 0) return std::nullopt;
    container == Container::map ? writer_.EndObject() : writer_.EndArray();
    // For {"a": [1, {"b": 2}]}, the array opens and closes at depth 1, so "a" is stored as
    // [1,{"b":2}] when its closing bracket arrives.
    if (depth == 1) store();
    return std::nullopt;
  }

  std::optional<Problem> key(std::string_view key, std::size_t depth) override {
    if (depth == 1) {
      key_.assign(key);
      buffer_.Clear();
      // Reset lets the writer start a fresh value after the previous member's complete one.
      writer_.Reset(buffer_);
    } else {
      writer_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    }
    return std::nullopt;
  }

  std::optional<Problem> scalar(const Scalar& value, std::size_t depth) override {
    if (depth == 0) return not_a_map(json::describe(value));
    write(value);
    if (depth == 1) store();
    return std::nullopt;
  }

 private:
  void write(const Scalar& value) {
    std::visit(
        [this](const auto& item) {
          using Item = std::decay_t<decltype(item)>;
          if constexpr (std::is_same_v<Item, std::nullptr_t>) {
            writer_.Null();
          } else if constexpr (std::is_same_v<Item, bool>) {
            writer_.Bool(item);
          } else if constexpr (std::is_same_v<Item, std::int64_t>) {
            writer_.Int64(item);
          } else if constexpr (std::is_same_v<Item, std::uint64_t>) {
            writer_.Uint64(item);
          } else if constexpr (std::is_same_v<Item, double>) {
            if (std::isfinite(item)) {
              // number_text writes the shortest digits that read back to the same value, so 1.0 is
              // stored as 1.0 and 0.1 as 0.1.
              const std::string text = json::number_text(item);
              writer_.RawValue(text.data(), text.size(), rapidjson::kNumberType);
            } else {
              writer_.Null();  // JSON has no NaN or Infinity
            }
          } else {
            writer_.String(item.data(), static_cast<rapidjson::SizeType>(item.size()));
          }
        },
        value);
  }

  // A later duplicate key replaces the earlier value.
  void store() { fields_.insert_or_assign(key_, std::string(buffer_.GetString(), buffer_.GetSize())); }

  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_{buffer_};
  std::string key_;
  BodyFields fields_;
};

}  // namespace

Result<BodyFields> read_body_fields(std::string_view text) {
  FieldsSink sink;
  // Relaxed notation that must consume the whole text; the problem's description already carries
  // its line and column.
  if (auto problem = json::read_events(text, json::Notation::relaxed_whole_text, sink)) {
    return fail(std::move(problem->description));
  }
  return std::move(sink).take();
}

}  // namespace portwright
