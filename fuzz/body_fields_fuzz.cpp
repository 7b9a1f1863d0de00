// The form-fields reader: every input gives a map or a reason that says where, and the map written
// back as one JSON object (its values are already compact JSON) reads as the same map.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "check.hpp"
#include "model/body_fields.hpp"

namespace {

using namespace portwright;
using fuzz::require;

std::string as_json(const BodyFields& fields) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& [key, value] : fields) {
    writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    writer.RawValue(value.data(), value.size(), rapidjson::kObjectType);
  }
  writer.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = read_body_fields(fuzz::text_of(data, size));
  if (!fields) {
    require(fuzz::ends_with_position(fields.error().text), "a failure says where the problem is");
    return 0;
  }
  const auto again = read_body_fields(as_json(*fields));
  require(again.ok() && *again == *fields, "the fields written back as JSON read the same");
  return 0;
}
