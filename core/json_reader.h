// A strict JSON reader for the metadata the interface sends, with the reader's usual error
// texts ("missing field `bom` at line 1 column 80") and typed field readers over parsed values.
// Knows nothing of what the fields mean.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace core {

struct JsonPos {
  size_t line = 1;
  size_t column = 0;
};

struct JsonError {
  std::string message;
  JsonPos pos;
  // "{message} at line {line} column {column}"
  std::string text() const;
};

struct JsonMember {
  std::string key;
  nlohmann::json value;
  JsonPos after_value;
};

// A top-level object read strictly: members in text order (duplicates kept), the position
// after the closing brace; nothing but white space may follow.
struct JsonObjectDoc {
  std::vector<JsonMember> members;
  JsonPos end;
};

// Syntax errors, a top-level value that is not an object ("invalid type: ..., expected
// {what}") and trailing characters fail.
std::expected<JsonObjectDoc, JsonError> read_json_object(std::string_view text, std::string_view what);

// "string \"abc\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map", "sequence"
std::string describe_json_value(const nlohmann::json& v);

// Field readers; the error is the reader's reason ("invalid type: null, expected a string").
std::expected<std::string, std::string> json_as_string(const nlohmann::json& v);
std::expected<bool, std::string> json_as_bool(const nlohmann::json& v);
std::expected<uint64_t, std::string> json_as_u64(const nlohmann::json& v);
std::expected<uint32_t, std::string> json_as_u32(const nlohmann::json& v);

inline std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
inline std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

}  // namespace core
