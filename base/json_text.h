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

}  // namespace base
