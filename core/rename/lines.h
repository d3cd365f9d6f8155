// Editor positions (1-based line, column in UTF-16 code units) as byte offsets of a text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace core::rename {

// None for line 0, a line past the last one, or a column past the end of its line (its line
// break not counted); a column inside a surrogate pair gives the offset after the character.
std::optional<uint64_t> line_col_to_offset(std::span<const uint64_t> line_starts, std::string_view text, uint32_t line,
                                           uint32_t col);

// UTF-16 length of UTF-8 bytes: lead bytes from 0xF0 count 2, continuation bytes 0.
uint64_t utf16_units(std::string_view bytes);

}  // namespace core::rename
