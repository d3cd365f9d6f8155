/*
 * Makes one pass over the span, skipping ASCII eight bytes at a time and checking longer
 * characters byte by byte, and stops at the first fault or cut-off, reporting its lead byte's
 * offset.
 */
#include "large/utf8_check.h"

#include <cstring>

namespace large {

Utf8Check check_utf8(std::span<const uint8_t> s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t need = 0;
    // Only the second byte's range varies: E0 80 80 would be overlong, so E0 needs at least A0.
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return {i, false, n};
    }
    for (size_t k = 1; k <= need; ++k) {
      // Earlier bytes already passed, so E2 82 at the end is cut off, while E2 41 is a fault.
      if (i + k >= n) return {i, true, n};
      const uint8_t c = s[i + k];
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return {i, false, n};
    }
    i += need + 1;
  }
  return {n, false, n};
}

}  // namespace large
