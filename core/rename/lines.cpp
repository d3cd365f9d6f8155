/*
 * Walks one line of UTF-8 from lead byte to lead byte, adding up UTF-16 units until the column is
 * reached; the second function counts units over a whole string.
 */
#include "core/rename/lines.h"

namespace core::rename {

std::optional<uint64_t> line_col_to_offset(std::span<const uint64_t> line_starts, std::string_view text, uint32_t line,
                                           uint32_t col) {
  if (line == 0 || line > line_starts.size()) return std::nullopt;
  const uint64_t start = line_starts[line - 1];
  uint64_t end = line < line_starts.size() ? line_starts[line] : text.size();
  if (start > text.size() || end > text.size() || end < start) return std::nullopt;
  while (end > start && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  uint64_t units = 0;
  uint64_t pos = start;
  while (pos < end) {
    // Tested before each character: after a one-byte and a four-byte one the units go 0, 1, 3, so
    // column 2 gives start + 5.
    if (units >= col) return pos;
    const auto c = static_cast<unsigned char>(text[pos]);
    uint64_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    units += c >= 0xF0 ? 2 : 1;
    pos += len;
    // A sequence cut short by the line's end must not carry the position past it.
    if (pos > end) pos = end;
  }
  // A column equal to the line's length ends here.
  if (units >= col) return end;
  return std::nullopt;
}

uint64_t utf16_units(std::string_view bytes) {
  uint64_t n = 0;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80 || (c >= 0xC0 && c < 0xF0)) n += 1;
    else if (c >= 0xF0) n += 2;
  }
  return n;
}

}  // namespace core::rename
