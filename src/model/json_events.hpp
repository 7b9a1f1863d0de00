#pragma once

// Reads one JSON document as a series of events for a sink, and words every problem the same way
// for all readers of the service: a description ending in " at line L column C".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace portwright::json {

using Scalar = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string_view>;

enum class Container { map, sequence };

// Shortest text of a finite number that reads back as the same value, always with a fraction or an
// exponent: 1.0, 0.1, 100.0, 1e20, 1.5e-7.
std::string number_text(double value);

// How a description names a value that was not expected: "integer `5`", "string \"a\"", "map".
std::string describe(const Scalar& value);
std::string_view describe(Container container);

// Why reading stopped. `malformed` when the text is not well-formed JSON at all, as opposed to a
// document of the wrong shape.
struct Problem {
  std::string description;
  bool malformed = false;
};

// Receives the events of one document. `depth` is the number of containers open around the event's
// token: 0 for the document itself, 1 for the keys and values of a top-level map or sequence. A
// returned Problem stops reading; read_events adds its position.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual std::optional<Problem> begin(Container container, std::size_t depth) = 0;
  virtual std::optional<Problem> end(Container container, std::size_t depth) = 0;
  virtual std::optional<Problem> key(std::string_view key, std::size_t depth) = 0;
  virtual std::optional<Problem> scalar(const Scalar& value, std::size_t depth) = 0;
};

enum class Notation {
  // Standard JSON; whatever follows the first document is not read.
  leading_document,
  // JSON with comments, trailing commas and NaN/Infinity literals; the document must fill the text.
  relaxed_whole_text,
};

// Opening a container at this depth is refused as "recursion limit exceeded" (malformed).
inline constexpr std::size_t max_depth = 128;

std::optional<Problem> read_events(std::string_view text, Notation notation, EventSink& sink);

}  // namespace portwright::json
