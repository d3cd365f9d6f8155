// UTF-16 code units in either byte order, appended to a byte buffer.
#pragma once

#include <cstdint>
#include <vector>

namespace base {

// One code unit, high byte first when `big_endian`.
inline void append_utf16_unit(std::vector<uint8_t>& out, char16_t unit, bool big_endian) {
  const auto hi = static_cast<uint8_t>(unit >> 8), lo = static_cast<uint8_t>(unit & 0xFF);
  if (big_endian) {
    out.push_back(hi);
    out.push_back(lo);
  } else {
    out.push_back(lo);
    out.push_back(hi);
  }
}

// A Unicode scalar value: one unit, or a surrogate pair above U+FFFF.
inline void append_utf16(std::vector<uint8_t>& out, char32_t c, bool big_endian) {
  if (c < 0x10000) {
    append_utf16_unit(out, static_cast<char16_t>(c), big_endian);
    return;
  }
  c -= 0x10000;
  append_utf16_unit(out, static_cast<char16_t>(0xD800 + (c >> 10)), big_endian);
  append_utf16_unit(out, static_cast<char16_t>(0xDC00 + (c & 0x3FF)), big_endian);
}

}  // namespace base
