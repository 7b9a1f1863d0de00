// The two POST body readers: every input gives a body or a 400/422 rejection that says where, a
// body written back as JSON reads as the same body, and a map that makes a RequestBody names the
// same id for the progress reader.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "check.hpp"
#include "model/request_body.hpp"

namespace {

using namespace portwright;
using fuzz::require;

// Returns the body that was read, or null after requiring that the rejection is a 400 or 422 whose
// text ends in a line and column.
template <class Body>
const Body* checked(const BodyRead<Body>& read) {
  if (const auto* rejection = std::get_if<BodyRejection>(&read)) {
    require(rejection->status == 400 || rejection->status == 422, "a rejection is 400 or 422");
    require(fuzz::ends_with_position(rejection->text), "a rejection says where the problem is");
    return nullptr;
  }
  return &std::get<Body>(read);
}

std::string as_json(const RequestBody& body) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  // The pairs hold references to the body's strings; action is written after them as a number.
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"id", body.id}, {"url", body.url},
                                    {"body", body.body}, {"path", body.path}}) {
    writer.Key(name);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  }
  writer.Key("action");
  writer.Int(body.action);
  writer.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

// Compares the five fields that as_json writes.
bool same(const RequestBody& a, const RequestBody& b) {
  return a.id == b.id && a.url == b.url && a.body == b.body && a.path == b.path && a.action == b.action;
}

// True when the first character that is not a space, tab, CR or LF is '{'; empty or all-blank text
// gives false.
bool starts_with_map(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

}  // namespace

// Both readers see every input and each result is checked on its own; the round trip and the id
// check run only when the request reader accepts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto request_read = read_request_body(text);
  const auto progress_read = read_progress_request_body(text);
  const RequestBody* request = checked(request_read);
  const ProgressRequestBody* progress = checked(progress_read);
  if (request) {
    const auto again = read_request_body(as_json(*request));
    const RequestBody* reread = checked(again);
    require(reread && same(*request, *reread), "a body written back as JSON reads the same");
    // Only a text that opens with '{' binds the progress reader: it must then accept too and read
    // the same id.
    if (starts_with_map(text)) require(progress && progress->id == request->id, "both readers agree on the id");
  }
  return 0;
}
