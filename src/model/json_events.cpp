#include "model/json_events.hpp"

#include <fmt/format.h>
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <type_traits>
#include <utility>

#include "core/escape.hpp"

namespace portwright::json {

namespace {

constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";

// NaN and the infinities have no JSON text of their own.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return number_text(value);
}

// `what` at the point just after the first `end` bytes of text: lines count from 1, columns count
// the bytes of the line up to that point.
std::string at_position(std::string_view what, std::string_view text, std::size_t end) {
  const std::string_view before = text.substr(0, end);
  const auto line = 1 + std::ranges::count(before, '\n');
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t column = last_newline == std::string_view::npos ? before.size() : before.size() - last_newline - 1;
  return fmt::format("{} at line {} column {}", what, line, column);
}

// The last byte before `offset` that is not whitespace, or '\0' when there is none.
char previous_token(std::string_view text, std::size_t offset) {
  const std::size_t last = text.substr(0, offset).find_last_not_of(" \t\n\r");
  return last == std::string_view::npos ? '\0' : text[last];
}

// The reader's error codes are coarse; the bytes around the error tell the cases apart, and an
// error at the end of the text means the document was cut short.
std::string_view syntax_description(rapidjson::ParseErrorCode code, std::string_view text, std::size_t offset) {
  const bool at_end = offset >= text.size();
  const char here = at_end ? '\0' : text[offset];
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
    case rapidjson::kParseErrorValueInvalid:
      if (at_end) return previous_token(text, offset) == '[' ? "EOF while parsing a list" : "EOF while parsing a value";
      if (here == ']' && previous_token(text, offset) == ',') return "trailing comma";
      // The reader also reports a literal or number that breaks off after its first byte here.
      if (offset > 0 && text[offset - 1] == '-') return "invalid number";
      if (offset > 0 && std::isalpha(static_cast<unsigned char>(text[offset - 1]))) return "expected ident";
      return "expected value";
    case rapidjson::kParseErrorDocumentRootNotSingular: return "trailing characters";
    case rapidjson::kParseErrorObjectMissName:
      if (at_end) return "EOF while parsing an object";
      return here == '}' && previous_token(text, offset) == ',' ? "trailing comma" : "key must be a string";
    case rapidjson::kParseErrorObjectMissColon: return at_end ? "EOF while parsing an object" : "expected `:`";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return at_end ? "EOF while parsing an object" : "expected `,` or `}`";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return at_end ? "EOF while parsing a list" : "expected `,` or `]`";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex: return "invalid escape";
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid: return lone_surrogate;
    // Both a bad escape (reported at its backslash) and a raw control character.
    case rapidjson::kParseErrorStringEscapeInvalid: return here == '\\' ? "invalid escape" : control_character;
    // The stream reads a NUL byte as the end of the text.
    case rapidjson::kParseErrorStringMissQuotationMark: return at_end ? "EOF while parsing a string" : control_character;
    case rapidjson::kParseErrorStringInvalidEncoding: return "invalid unicode code point";
    case rapidjson::kParseErrorNumberTooBig: return "number out of range";
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent: return at_end ? "EOF while parsing a value" : "invalid number";
    // Only comments raise it: a '/' that starts neither kind, or a block comment left open.
    case rapidjson::kParseErrorUnspecificSyntaxError:
      return at_end ? "EOF while parsing a comment" : "expected `/` or `*` after `/`";
    case rapidjson::kParseErrorNone:
    case rapidjson::kParseErrorTermination: break;
  }
  return "invalid JSON";
}

// The reader decodes an escaped low surrogate without its high half (\uDC00) into the bytes of a
// surrogate code point, which are not UTF-8; such bytes in the raw text are refused by the reader.
bool holds_surrogate(std::string_view text) {
  return std::ranges::adjacent_find(text, [](char first, char second) {
           return static_cast<unsigned char>(first) == 0xED && static_cast<unsigned char>(second) >= 0xA0;
         }) != text.end();
}

// Hands the reader's callbacks to the sink as events, keeps the depth limit, and keeps the first
// problem with its position.
class Relay : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Relay> {
 public:
  Relay(EventSink& sink, const rapidjson::MemoryStream& stream, std::string_view text)
      : sink_(sink), stream_(stream), text_(text) {}

  bool Null() { return deliver(nullptr); }
  bool Bool(bool value) { return deliver(value); }
  bool Int(int value) { return deliver(std::int64_t{value}); }
  bool Uint(unsigned value) { return deliver(std::uint64_t{value}); }
  bool Int64(std::int64_t value) { return deliver(value); }
  bool Uint64(std::uint64_t value) { return deliver(value); }
  bool Double(double value) { return deliver(read_exactly(value)); }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return deliver_text(std::string_view(text, length), false);
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    return deliver_text(std::string_view(text, length), true);
  }
  bool StartObject() { return open(Container::map); }
  bool EndObject(rapidjson::SizeType) { return close(Container::map); }
  bool StartArray() { return open(Container::sequence); }
  bool EndArray(rapidjson::SizeType) { return close(Container::sequence); }

  std::optional<Problem> take_problem() { return std::move(problem_); }

 private:
  // Scalars and keys are reported once read; brackets before the reader steps over them.
  std::size_t after_token() const { return stream_.Tell(); }
  std::size_t after_bracket() const { return stream_.Tell() + 1; }

  bool deliver(const Scalar& value) { return accept(sink_.scalar(value, depth_), after_token()); }

  // The reader's conversion is only approximate (and its full-precision mode turns 0e60 into
  // garbage), so the number's own text, just read, is converted again exactly. NaN and the
  // infinities keep the reader's value: their text has no digits to read.
  double read_exactly(double value) const {
    const std::size_t end = after_token();
    const std::size_t start = text_.find_last_not_of("0123456789+-.eE", end - 1) + 1;  // npos + 1 is 0
    double exact = 0;
    const auto [stop, error] = std::from_chars(text_.data() + start, text_.data() + end, exact);
    return error == std::errc() && stop == text_.data() + end ? exact : value;
  }

  bool deliver_text(std::string_view text, bool is_key) {
    if (holds_surrogate(text)) return accept(Problem{std::string(lone_surrogate), true}, after_token());
    return accept(is_key ? sink_.key(text, depth_) : sink_.scalar(text, depth_), after_token());
  }

  bool open(Container container) {
    if (depth_ == max_depth) return accept(Problem{"recursion limit exceeded", true}, after_bracket());
    if (!accept(sink_.begin(container, depth_), after_bracket())) return false;
    ++depth_;
    return true;
  }

  bool close(Container container) {
    --depth_;
    return accept(sink_.end(container, depth_), after_bracket());
  }

  bool accept(std::optional<Problem> problem, std::size_t end) {
    if (!problem) return true;
    problem->description = at_position(problem->description, text_, end);
    problem_ = std::move(problem);
    return false;
  }

  EventSink& sink_;
  const rapidjson::MemoryStream& stream_;
  std::string_view text_;
  std::size_t depth_ = 0;
  std::optional<Problem> problem_;
};

template <unsigned flags>
std::optional<Problem> parse(std::string_view text, EventSink& sink) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  Relay relay(sink, stream, text);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<flags>(stream, relay);
  if (result.Code() == rapidjson::kParseErrorTermination) return relay.take_problem();
  if (result.IsError()) {
    const std::size_t offset = result.Offset();
    return Problem{at_position(syntax_description(result.Code(), text, offset), text, std::min(offset + 1, text.size())),
                   true};
  }
  // The stream ends at a NUL byte too, so a whole-text document must also have used every byte.
  if (!(flags & rapidjson::kParseStopWhenDoneFlag) && stream.Tell() < text.size()) {
    return Problem{at_position("trailing characters", text, stream.Tell() + 1), true};
  }
  return std::nullopt;
}

// Iterative parsing keeps deep nesting off the call stack. Numbers with a fraction or an exponent
// are converted again exactly (read_exactly), so the reader's own full-precision mode, which is
// wrong for zeros with an exponent, is not used.
constexpr unsigned common_flags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

}  // namespace

std::string describe(const Scalar& value) {
  return std::visit(
      [](const auto& item) -> std::string {
        using Item = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<Item, std::nullptr_t>) {
          return "null";
        } else if constexpr (std::is_same_v<Item, bool>) {
          return fmt::format("boolean `{}`", item);
        } else if constexpr (std::is_same_v<Item, double>) {
          return fmt::format("floating point `{}`", float_text(item));
        } else if constexpr (std::is_same_v<Item, std::string_view>) {
          std::string text = "string ";
          append_quoted(text, item);
          return text;
        } else {
          return fmt::format("integer `{}`", item);
        }
      },
      value);
}

std::string number_text(double value) {
  // Shortest digits that read back as `value`, as "-d.ddde-XX".
  std::array<char, 32> buffer{};
  const char* const end =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific).ptr;
  std::string_view scientific(buffer.data(), end);
  std::string text;
  if (scientific.front() == '-') {
    text += '-';
    scientific.remove_prefix(1);
  }
  const std::size_t e = scientific.find('e');
  std::string digits(1, scientific.front());
  if (e > 1) digits += scientific.substr(2, e - 2);
  const char* exponent_start = scientific.data() + e + 1;
  if (*exponent_start == '+') ++exponent_start;
  int exponent = 0;
  std::from_chars(exponent_start, end, exponent);

  // Plain decimals for magnitudes from 1e-5 up to 1e16, exponent notation beyond.
  const int point = exponent + 1;  // digits before the decimal point
  const int length = static_cast<int>(digits.size());
  if (point <= -5 || point > 16) {
    text += digits.front();
    if (length > 1) text.append(".").append(digits, 1);
    text += fmt::format("e{}", exponent);
  } else if (point <= 0) {
    text.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  } else if (point >= length) {
    text.append(digits).append(static_cast<std::size_t>(point - length), '0').append(".0");
  } else {
    text.append(digits, 0, static_cast<std::size_t>(point)).append(".").append(digits, static_cast<std::size_t>(point));
  }
  return text;
}

std::string_view describe(Container container) { return container == Container::map ? "map" : "sequence"; }

std::optional<Problem> read_events(std::string_view text, Notation notation, EventSink& sink) {
  if (notation == Notation::leading_document) {
    return parse<common_flags | rapidjson::kParseStopWhenDoneFlag>(text, sink);
  }
  return parse<common_flags | rapidjson::kParseCommentsFlag | rapidjson::kParseTrailingCommasFlag |
               rapidjson::kParseNanAndInfFlag>(text, sink);
}

}  // namespace portwright::json
