// A strict reader of JSON text that the interface sends outside the arguments (the metadata
// header of a raw body), keeping positions for the reader's usual error texts ("missing field
// `bom` at line 1 column 80"). Field values are then read by the argument reader's types.
// The syntax is base/json_reader's.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"

namespace app {

using JsonPos = base::JsonTextPos;
// "{message} at line {line} column {column}" as text().
using JsonError = base::JsonTextError;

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

}  // namespace app
