// JSON as text for peers that need valid UTF-8: strings that are not UTF-8 (file names,
// system messages) are sent with U+FFFD instead of failing. The writers walk the tree with a
// stack of their own, so a value read from outside writes at any depth.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace base {

// Compact: no blanks, no line breaks; the same text as nlohmann's own dump.
std::string dump_json(const nlohmann::json& value);
std::string dump_json(const nlohmann::ordered_json& value);
// Two blanks of indentation per level, one member or element per line, as nlohmann's dump(2).
// Its indentation grows with the square of the depth: callers read deep input with a limit.
std::string dump_json_pretty(const nlohmann::json& value);
std::string dump_json_pretty(const nlohmann::ordered_json& value);
// `text` as a JSON string literal.
std::string json_string(std::string_view text);
// Appends `text` as a JSON string literal: quotes, backslashes and control characters
// escaped, every other byte as it is (the caller's text is UTF-8).
void append_json_string(std::string& out, std::string_view text);

}  // namespace base
