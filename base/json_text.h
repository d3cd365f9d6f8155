// JSON as compact text for peers that need valid UTF-8: strings that are not UTF-8 (file
// names, system messages) are sent with U+FFFD instead of failing.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace base {

std::string dump_json(const nlohmann::json& value);
std::string dump_json(const nlohmann::ordered_json& value);
// `text` as a JSON string literal.
std::string json_string(std::string_view text);
// Appends `text` as a JSON string literal: quotes, backslashes and control characters
// escaped, every other byte as it is (the caller's text is UTF-8).
void append_json_string(std::string& out, std::string_view text);

}  // namespace base
