// JSON with comments: stripping to plain JSON, reading where the top-level entries lie, and
// changing one top-level key in place while every comment and the layout stay. Pure functions
// on UTF-8 text; no file access.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace core {

// Comments dropped, a trailing comma before "]" or "}" turned into a space. Never fails; the
// result is not validated.
std::string strip_jsonc(std::string_view text);

struct JsoncEntry {
  std::string key;      // decoded
  size_t key_start = 0;  // the key's opening quotation mark
  size_t value_start = 0;
  size_t value_end = 0;  // past the value's last byte
  size_t end = 0;        // past the comma that follows the value, else value_end
};

struct JsoncObject {
  std::vector<JsoncEntry> entries;  // in text order, duplicates included
  size_t close = 0;                 // the top-level closing brace
};

// None unless the text starts (after white space, comments and byte-order marks) with an
// object whose entries read cleanly and that has a closing brace.
std::optional<JsoncObject> jsonc_find_key_span(std::string_view text);

// The text a value is written as: a flat array of scalars on one line, anything else indented
// by two spaces per level with its inner lines one level deeper.
std::string jsonc_write_value(const nlohmann::json& value);

// The last entry of `key` gets the new value; a missing key is added on its own line before the
// closing brace, with a comma after the previous value's code (never inside a comment).
// None when the text is not an object that jsonc_find_key_span reads.
std::optional<std::string> jsonc_set_key(std::string_view text, std::string_view key, const nlohmann::json& value);

// Every entry of `key` removed (whole lines when nothing else shares them); the text unchanged
// when the key is absent. None when the text is not such an object.
std::optional<std::string> jsonc_remove_key(std::string_view text, std::string_view key);

}  // namespace core
