/*
 * Builds the service's compact JSON replies through a small wrapper over a rapidjson writer that
 * opens the top-level object on construction and closes it in finish. Each reply chains key and
 * value calls in a fixed order, so finish must come last and each key must be followed by exactly
 * one value.
 */
#include "model/response_body.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace portwright {

namespace {

// Collects one compact document.
class CompactJson {
 public:
  CompactJson() : writer_(buffer_) { writer_.StartObject(); }

  CompactJson& key(std::string_view name) {
    writer_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    return *this;
  }
  CompactJson& string(std::string_view value) {
    writer_.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    return *this;
  }
  CompactJson& number(std::optional<std::uint64_t> value) {
    // An absent count is written as null rather than left out, so every key is always present.
    value ? writer_.Uint64(*value) : writer_.Null();
    return *this;
  }
  CompactJson& boolean(bool value) {
    writer_.Bool(value);
    return *this;
  }
  std::string finish() {
    writer_.EndObject();
    return {buffer_.GetString(), buffer_.GetSize()};
  }

 private:
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_;
};

}  // namespace

std::string progress_json(const std::optional<ProgressState>& record) {
  CompactJson json;
  json.key("total").number(record ? record->total : std::nullopt);
  // downloaded is a plain count, so it is wrapped in an optional to share the null written for a
  // missing record.
  json.key("downloaded").number(record ? std::optional(record->downloaded) : std::nullopt);
  json.key("status").string(status_name(derive_status(record)));
  return json.finish();
}

std::string error_json(std::string_view text) { return CompactJson().key("error").string(text).finish(); }

std::string result_json(std::string_view body, bool success) {
  return CompactJson().key("body").string(body).key("success").boolean(success).finish();
}

}  // namespace portwright
