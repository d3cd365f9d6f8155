// A strict reader of JSON text that keeps positions: the syntax layer under the typed readers
// of metadata headers, rule files, profiles and sync files. It reads in text order, one step
// at a time, so a typed reader above it reports the first fault met in the text, with the
// usual texts ("expected `,` or `}` at line 3 column 7"). Lines and columns are counted only
// when an error is made. Nothing here recurses per nesting level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace base {

struct JsonTextPos {
  size_t line = 1;    // from 1; 0 when no position is known
  size_t column = 0;  // bytes from the line's start up to where the reader stopped
};

struct JsonTextError {
  std::string message;
  JsonTextPos pos;
  // "{message} at line {line} column {column}", or the message alone when line is 0.
  std::string text() const;
};

// The position of byte offset `offset` of `text`.
JsonTextPos json_text_pos(std::string_view text, size_t offset);

// Arrays and objects nested this many levels deep (the outermost counting as the first) fail
// with "recursion limit exceeded"; one level less is read.
inline constexpr size_t kJsonNestingLimit = 128;

struct JsonReadOptions {
  size_t nesting_limit = kJsonNestingLimit;
  // Text values must be UTF-8; a string holding other bytes fails with "invalid unicode code
  // point" after its closing quote.
  bool check_utf8 = true;
};

enum class JsonKind : uint8_t { Null, Boolean, Number, String, Array, Object };

// What a repeated member name in one object does: keep its last value, or fail with
// "duplicate field `{name}`".
enum class JsonDuplicates : uint8_t { KeepLast, Reject };

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence",
// "map": how type errors describe the value met.
std::string describe_json_value(const nlohmann::json& value);

class JsonReader {
 public:
  template <typename T>
  using Result = std::expected<T, JsonTextError>;

  explicit JsonReader(std::string_view text, JsonReadOptions options = {});

  std::string_view text() const { return t_; }
  // Bytes read so far.
  size_t offset() const { return i_; }
  void skip_ws();

  // The kind of the value that starts after white space, nothing read: "EOF while parsing a
  // value" at the end, "expected value" before a byte that starts none.
  Result<JsonKind> peek();

  // Scalars, white space first; each fails as the syntax requires when the text holds
  // another kind there.
  Result<void> read_null();
  Result<bool> read_bool();
  // An integer (unsigned, or signed when negative) or a float; "-0" is the float -0.0.
  Result<nlohmann::json> read_number();
  Result<std::string> read_string();

  // Arrays: begin_array reads "[" (the nesting limit is checked there); next_element, before
  // each element, answers true when one follows (its comma read) and false before "]";
  // end_array reads "]", or fails with "trailing characters" when elements are left.
  Result<void> begin_array();
  Result<bool> next_element();
  Result<void> end_array();

  // Objects: begin_object reads "{"; next_key gives the next member's name, or none before
  // "}"; colon reads the ":" before its value; end_object reads "}".
  Result<void> begin_object();
  Result<std::optional<std::string>> next_key();
  Result<void> colon();
  Result<void> end_object();

  // A whole value as a tree (members keyed by name) or skipped, without recursion.
  Result<nlohmann::json> read_value(JsonDuplicates duplicates);
  Result<void> skip_value(JsonDuplicates duplicates);
  // A scalar, or "sequence" and "map" for a container left unread: what a type error
  // describes. Scalars are read through (their syntax errors win).
  Result<std::string> describe_next();

  // After the document's value: white space only, else "trailing characters".
  Result<void> end();

  // Errors for the typed reader's own checks: at the bytes read so far, at the next byte
  // (as the syntax errors stand), or at a given offset.
  JsonTextError error_here(std::string message) const { return error_at(std::move(message), i_); }
  JsonTextError error_next(std::string message) const;
  JsonTextError error_at(std::string message, size_t offset) const;

 private:
  template <bool kBuild>
  Result<nlohmann::json> walk_value(JsonDuplicates duplicates);
  std::unexpected<JsonTextError> fail_next(const char* message) const { return std::unexpected(error_next(message)); }
  std::unexpected<JsonTextError> fail_here(const char* message) const { return std::unexpected(error_here(message)); }
  Result<void> word(std::string_view rest);
  Result<uint16_t> hex4();
  Result<void> enter();
  // The step to the next member of the list or object that `close` ends: over its `,`, false
  // at `close`; `eof` and `expected` are the failures the caller's kind of value names.
  Result<bool> next_member(char close, const char* eof, const char* expected);
  char peek_byte() const { return i_ < t_.size() ? t_[i_] : '\0'; }

  std::string_view t_;
  JsonReadOptions options_;
  size_t i_ = 0;
  // Per open container: no element or member read yet.
  std::vector<bool> first_;
};

}  // namespace base
