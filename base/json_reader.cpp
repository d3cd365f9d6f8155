/*
 * Reads JSON text forward through one cursor, i_, which no method moves back, even after a
 * failure. A caller pulls values one at a time: begin_array, then next_element before each value
 * until it answers false, then end_array; objects run next_key, colon and the value, then
 * end_object. first_ holds one flag for each open container and serves both the comma rules and
 * the nesting limit. read_value and skip_value drive the same steps through walk_value, and end
 * checks that only whitespace is left. Failures carry a message with its line and column.
 */
#include "base/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "base/json_text.h"
#include "base/utf8.h"

namespace base {

namespace {

// The shortest digits that read back as `d`, written out without an exponent and with a
// decimal point: 1e15 is "1000000000000000.0".
std::string plain_decimal(double d) {
  char buf[64];
  // Scientific form gives one digit before the point and an exponent, so the digits and the place
  // of the point can be taken apart and laid out again below.
  const auto end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  std::string_view s(buf, static_cast<size_t>(end - buf));
  const bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  const size_t e = s.find('e');
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so the "+" of "1e+15" is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exponent);
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  // Three layouts follow from this. 0.0015 has digits "15" and point -2, giving "0." + "00" +
  // "15"; 1500 has point 4, giving "15" + "00" + ".0"; 123.45 has point 3, which falls inside the
  // digits.
  const long point = exponent + 1;  // digits before the decimal point
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

// A number of JSON's grammar, read the same in every locale (strtod takes the locale's decimal
// mark); nothing when it overflows a double. One too small for a double reads as zero.
std::optional<double> read_double(std::string_view s) {
  double d = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec == std::errc()) return d;
  // Out of range: a long double tells an underflow from an overflow for any exponent it holds.
  long double wide = 0;
  // "1e400" fits a long double of wider range and is refused as above the largest double, while
  // "1e-400" narrows to zero.
  if (std::from_chars(s.data(), s.data() + s.size(), wide).ec == std::errc()) {
    if (std::fabs(wide) > std::numeric_limits<double>::max()) return std::nullopt;
    return static_cast<double>(wide);
  }
  const size_t e = s.find_first_of("eE");
  // Beyond long double as well, the sign of the exponent decides: "1e-9999" reads as zero, with
  // the number's own sign kept, and "1e9999" as nothing.
  if (e == std::string_view::npos || s[e + 1] != '-') return std::nullopt;
  return s.front() == '-' ? -0.0 : 0.0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string JsonTextError::text() const {
  if (pos.line == 0) return message;
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

JsonTextPos json_text_pos(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const size_t last = before.rfind('\n');
  const size_t line_start = last == std::string_view::npos ? 0 : last + 1;
  return {static_cast<size_t>(1 + std::count(before.begin(), before.begin() + static_cast<long>(line_start), '\n')),
          offset - line_start};
}

std::string describe_json_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + plain_decimal(v.get<double>()) + "`";
    case nlohmann::json::value_t::string: return "string " + json_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

JsonReader::JsonReader(std::string_view text, JsonReadOptions options) : t_(text), options_(options) {}

// Points at the byte not yet consumed: in "[x" with i_ at 1 the offset is 2, so column 2, the x.
// At the end of the text it stays at the size.
JsonTextError JsonReader::error_next(std::string message) const {
  return error_at(std::move(message), std::min(t_.size(), i_ + 1));
}

JsonTextError JsonReader::error_at(std::string message, size_t offset) const {
  return {std::move(message), json_text_pos(t_, offset)};
}

void JsonReader::skip_ws() {
  while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
}

// Decides by the first byte alone and consumes only whitespace, so the readers can rely on i_
// standing at the value. "nope" counts as Null here and fails later in word.
JsonReader::Result<JsonKind> JsonReader::peek() {
  skip_ws();
  if (i_ >= t_.size()) return fail_next("EOF while parsing a value");
  switch (t_[i_]) {
    case 'n': return JsonKind::Null;
    case 't':
    case 'f': return JsonKind::Boolean;
    case '"': return JsonKind::String;
    case '[': return JsonKind::Array;
    case '{': return JsonKind::Object;
    default:
      if (t_[i_] == '-' || is_digit(t_[i_])) return JsonKind::Number;
      return fail_next("expected value");
  }
}

JsonReader::Result<void> JsonReader::word(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= t_.size()) return fail_here("EOF while parsing a value");
    // The wrong byte is consumed before the failure, so the position reported takes it in.
    if (t_[i_++] != expected) return fail_here("expected ident");
  }
  return {};
}

JsonReader::Result<void> JsonReader::read_null() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != JsonKind::Null) return fail_next("expected ident");
  ++i_;
  return word("ull");
}

JsonReader::Result<bool> JsonReader::read_bool() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != JsonKind::Boolean) return fail_next("expected ident");
  const bool value = t_[i_++] == 't';
  if (auto w = word(value ? "rue" : "alse"); !w) return std::unexpected(w.error());
  return value;
}

JsonReader::Result<nlohmann::json> JsonReader::read_number() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != JsonKind::Number) return fail_next("invalid number");
  // Kept so that the whole number, sign included, can be cut out once its grammar has been
  // checked.
  const size_t start = i_;
  const bool negative = t_[i_] == '-';
  if (negative) ++i_;
  if (i_ >= t_.size()) return fail_here("EOF while parsing a value");
  const char first = t_[i_++];
  if (first == '0') {
    // JSON allows no leading zeros: "0" and "0.5" pass, "01" fails at the 1.
    if (is_digit(peek_byte())) return fail_next("invalid number");
  } else if (is_digit(first)) {
    while (is_digit(peek_byte())) ++i_;
  } else {
    return fail_here("invalid number");
  }
  bool integral = true;
  if (peek_byte() == '.') {
    integral = false;
    ++i_;
    if (!is_digit(peek_byte())) return fail_next(i_ >= t_.size() ? "EOF while parsing a value" : "invalid number");
    while (is_digit(peek_byte())) ++i_;
  }
  if (peek_byte() == 'e' || peek_byte() == 'E') {
    integral = false;
    ++i_;
    if (peek_byte() == '+' || peek_byte() == '-') ++i_;
    if (i_ >= t_.size()) return fail_here("EOF while parsing a value");
    if (!is_digit(t_[i_++])) return fail_here("invalid number");
    while (is_digit(peek_byte())) ++i_;
  }
  const std::string_view s = t_.substr(start, i_ - start);
  // Integers stay exact where 64 bits can hold them. One that does not fit, such as
  // 18446744073709551616, falls through and is read as a double.
  if (integral) {
    const std::string_view digits = negative ? s.substr(1) : s;
    uint64_t magnitude = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec == std::errc()) {
      if (!negative) return nlohmann::json(magnitude);
      // An integer cannot hold a negative zero, so "-0" becomes a double.
      if (magnitude == 0) return nlohmann::json(-0.0);
      // The bound is 2^63, the magnitude of the lowest int64_t. Subtracting in unsigned arithmetic
      // avoids signed overflow there: for 5, 0 - 5 wraps to 2^64 - 5, which converts to -5.
      if (magnitude <= uint64_t{1} << 63) return nlohmann::json(static_cast<int64_t>(0 - magnitude));
    }
  }
  const std::optional<double> d = read_double(s);
  if (!d) return fail_here("number out of range");
  return nlohmann::json(*d);
}

JsonReader::Result<uint16_t> JsonReader::hex4() {
  // With fewer than four bytes left the cursor goes to the end, so the failure is reported there
  // and not at the escape.
  if (i_ + 4 > t_.size()) {
    i_ = t_.size();
    return fail_here("EOF while parsing a string");
  }
  uint16_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = hex_value(t_[i_++]);
    if (d < 0) return fail_here("invalid escape");
    v = static_cast<uint16_t>(v * 16 + d);
  }
  return v;
}

JsonReader::Result<std::string> JsonReader::read_string() {
  skip_ws();
  if (peek_byte() != '"') return fail_next(i_ >= t_.size() ? "EOF while parsing a value" : "expected `\"`");
  ++i_;
  std::string out;
  for (;;) {
    // Copies each stretch of ordinary bytes in one append; the run stops at a quote, a backslash
    // or a control byte, which the code after it handles.
    size_t run = i_;
    while (run < t_.size() && t_[run] != '"' && t_[run] != '\\' && static_cast<unsigned char>(t_[run]) >= 0x20) ++run;
    out.append(t_.substr(i_, run - i_));
    i_ = run;
    if (i_ >= t_.size()) return fail_here("EOF while parsing a string");
    const char c = t_[i_++];
    if (c == '"') {
      // Checked once over the decoded string, so a multi-byte character is never judged in pieces.
      if (options_.check_utf8 && !is_valid_utf8(out)) return fail_here("invalid unicode code point");
      return out;
    }
    if (c != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (i_ >= t_.size()) return fail_here("EOF while parsing a string");
    switch (t_[i_++]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto u = hex4();
        if (!u) return std::unexpected(u.error());
        char32_t cp = *u;
        // A low surrogate has meaning only after a high one, so it cannot come first.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          for (char expected : {'\\', 'u'}) {
            if (i_ >= t_.size()) return fail_here("EOF while parsing a string");
            if (t_[i_++] != expected) return fail_here("unexpected end of hex escape");
          }
          auto lo = hex4();
          if (!lo) return std::unexpected(lo.error());
          if (*lo < 0xDC00 || *lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: return fail_here("invalid escape");
    }
  }
}

// The cursor must stand on the opening bracket, which both kinds of container share this step to
// consume. At most nesting_limit - 1 containers can be open: with a limit of 3 the third fails,
// and the error points at its bracket because the cursor has not moved yet.
JsonReader::Result<void> JsonReader::enter() {
  if (first_.size() + 1 >= options_.nesting_limit) return fail_next("recursion limit exceeded");
  ++i_;
  first_.push_back(true);
  return {};
}

JsonReader::Result<void> JsonReader::begin_array() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != JsonKind::Array) return fail_next("expected value");
  return enter();
}

// Moves to the next member of the innermost container. False leaves the closing bracket unread for
// end_array or end_object; true leaves the cursor on the member's first byte.
JsonReader::Result<bool> JsonReader::next_member(char close, const char* eof, const char* expected) {
  skip_ws();
  if (i_ >= t_.size()) return fail_next(eof);
  if (t_[i_] == close) return false;
  // The first member needs no comma. The flag is cleared without looking at the byte, so "[,1]"
  // passes here and fails when the value is read.
  if (first_.back()) {
    first_.back() = false;
  } else if (t_[i_] == ',') {
    ++i_;
    skip_ws();
  } else {
    return fail_next(expected);
  }
  if (i_ >= t_.size()) return fail_next("EOF while parsing a value");
  // Reached only past a comma or on a first member; since a first closing bracket has already
  // returned false, this is the "]" of "[1,]".
  if (t_[i_] == close) return fail_next("trailing comma");
  return true;
}

JsonReader::Result<bool> JsonReader::next_element() {
  return next_member(']', "EOF while parsing a list", "expected `,` or `]`");
}

JsonReader::Result<void> JsonReader::end_array() {
  skip_ws();
  if (i_ >= t_.size()) return fail_next("EOF while parsing a list");
  if (t_[i_] == ']') {
    ++i_;
    first_.pop_back();
    return {};
  }
  // Covers a caller that stops before next_element has answered false: a comma right before the
  // bracket gets its own message, anything else counts as trailing.
  if (t_[i_] == ',') {
    ++i_;
    skip_ws();
    if (peek_byte() == ']') return fail_next("trailing comma");
  }
  return fail_next("trailing characters");
}

JsonReader::Result<void> JsonReader::begin_object() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != JsonKind::Object) return fail_next("expected value");
  return enter();
}

// An empty optional means the object is finished and end_object is due. After a name, the caller
// must call colon before reading the value.
JsonReader::Result<std::optional<std::string>> JsonReader::next_key() {
  auto more = next_member('}', "EOF while parsing an object", "expected `,` or `}`");
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::nullopt;
  if (t_[i_] != '"') return fail_next("key must be a string");
  auto key = read_string();
  if (!key) return std::unexpected(key.error());
  return std::optional<std::string>(std::move(*key));
}

JsonReader::Result<void> JsonReader::colon() {
  skip_ws();
  if (i_ >= t_.size()) return fail_next("EOF while parsing an object");
  if (t_[i_] != ':') return fail_next("expected `:`");
  ++i_;
  return {};
}

JsonReader::Result<void> JsonReader::end_object() {
  skip_ws();
  if (i_ >= t_.size()) return fail_next("EOF while parsing an object");
  if (t_[i_] == '}') {
    ++i_;
    first_.pop_back();
    return {};
  }
  return fail_next(t_[i_] == ',' ? "trailing comma" : "trailing characters");
}

JsonReader::Result<void> JsonReader::end() {
  skip_ws();
  if (i_ < t_.size()) return fail_next("trailing characters");
  return {};
}

// Arrays and objects are named from their bracket and left unread; other values are read, so the
// cursor ends up past them.
JsonReader::Result<std::string> JsonReader::describe_next() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  switch (*k) {
    case JsonKind::Array: return std::string("sequence");
    case JsonKind::Object: return std::string("map");
    default: {
      auto v = read_value(JsonDuplicates::KeepLast);
      if (!v) return std::unexpected(v.error());
      return describe_json_value(*v);
    }
  }
}

// One loop with a stack of open containers: nesting costs memory, never the call stack.
template <bool kBuild>
JsonReader::Result<nlohmann::json> JsonReader::walk_value(JsonDuplicates duplicates) {
  // One open container: what has been built so far, and the name waiting for its value.
  struct Frame {
    nlohmann::json value;
    std::string key;
    std::unordered_set<std::string> keys;  // names seen, when skipping and rejecting repeats
    bool object = false;
  };
  std::vector<Frame> stack;
  for (;;) {
    auto kind = peek();
    if (!kind) return std::unexpected(kind.error());
    nlohmann::json value;
    // Tells a container just opened from a finished value. Without it the empty value of this
    // round would be stored as the new container's first member.
    bool opened = false;
    switch (*kind) {
      case JsonKind::Null: {
        if (auto r = read_null(); !r) return std::unexpected(r.error());
        break;
      }
      case JsonKind::Boolean: {
        auto r = read_bool();
        if (!r) return std::unexpected(r.error());
        if constexpr (kBuild) value = *r;
        break;
      }
      case JsonKind::Number: {
        auto r = read_number();
        if (!r) return std::unexpected(r.error());
        if constexpr (kBuild) value = std::move(*r);
        break;
      }
      case JsonKind::String: {
        auto r = read_string();
        if (!r) return std::unexpected(r.error());
        if constexpr (kBuild) value = std::move(*r);
        break;
      }
      case JsonKind::Array:
      case JsonKind::Object: {
        const bool object = *kind == JsonKind::Object;
        if (auto r = enter(); !r) return std::unexpected(r.error());
        Frame f;
        f.object = object;
        if constexpr (kBuild) f.value = object ? nlohmann::json::object() : nlohmann::json::array();
        stack.push_back(std::move(f));
        opened = true;
        break;
      }
    }
    // Put the value in its container and find what comes next: another value to read, or
    // closing brackets.
    for (;;) {
      // With no container open, the value just finished is the outermost one.
      if (stack.empty()) return value;
      Frame& f = stack.back();
      if (!opened) {
        if constexpr (kBuild) {
          if (f.object)
            f.value[f.key] = std::move(value);
          else
            f.value.push_back(std::move(value));
        }
      }
      opened = false;
      if (f.object) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        if (*key) {
          // Tested as soon as the name is read, before its value. With KeepLast the later
          // assignment replaces the earlier one, so {"a":1,"a":2} gives {"a":2}.
          if (duplicates == JsonDuplicates::Reject) {
            bool repeated = false;
            if constexpr (kBuild)
              repeated = f.value.contains(**key);
            else
              repeated = !f.keys.insert(**key).second;
            if (repeated) {
              skip_ws();
              return std::unexpected(error_here(fmt::format("duplicate field `{}`", **key)));
            }
          }
          f.key = std::move(**key);
          if (auto c = colon(); !c) return std::unexpected(c.error());
          break;
        }
        if (auto e = end_object(); !e) return std::unexpected(e.error());
      } else {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (*more) break;
        if (auto e = end_array(); !e) return std::unexpected(e.error());
      }
      // A closed container becomes the value to store in its parent on the next turn. In [[1],2]
      // the inner "]" makes [1] the value, the outer array takes it, and next_element then finds
      // the 2. The move must come before pop_back, which destroys the frame f refers to.
      value = std::move(f.value);
      stack.pop_back();
    }
  }
}

JsonReader::Result<nlohmann::json> JsonReader::read_value(JsonDuplicates duplicates) {
  return walk_value<true>(duplicates);
}

// Strings are still decoded and numbers still converted, so a number out of range fails here as it
// does in read_value.
JsonReader::Result<void> JsonReader::skip_value(JsonDuplicates duplicates) {
  auto r = walk_value<false>(duplicates);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace base
