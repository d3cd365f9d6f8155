/*
 * Everything that reads bytes rests on decode_utf8, which alone judges one character and says how
 * long a fault is. check_utf8 runs over ASCII in bulk, hands the rest to it and stops at the first
 * fault. validate_utf8 and utf8_lossy take that offset and decode once more there for the length
 * to report or replace. The white space functions step by next_code_point instead. Nothing is kept
 * between calls, so an offset counts from the start of the span that was passed.
 */
#include "base/utf8.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

namespace base {

Utf8Step decode_utf8(std::span<const uint8_t> b) {
  const uint8_t c0 = b[0];
  if (c0 < 0x80) return {c0, 1, Utf8Status::Valid};
  uint32_t need = 0;
  char32_t cp = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only start overlong forms of ASCII, so the two-byte leads begin at C2.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2;
    cp = c0 & 0x0F;
    // Below A0 the value would fit in two bytes (overlong); after ED, a second byte above 9F would
    // give a surrogate.
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3;
    cp = c0 & 0x07;
    // The same bounds for four bytes: at least U+10000 after F0, at most U+10FFFF after F4.
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, Utf8Status::Invalid};
  }
  // The maximal invalid subpart ends at the first byte that cannot continue the sequence.
  for (uint32_t i = 1; i <= need; ++i) {
    if (i >= b.size()) return {0xFFFD, i, Utf8Status::Truncated};
    const uint8_t c = b[i];
    // The offending byte stays outside the length, since it may start a character: E2 82 41 gives
    // length 2, and 41 is decoded next as "A".
    if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return {0xFFFD, i, Utf8Status::Invalid};
    // Six bits join per byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, need + 1, Utf8Status::Valid};
}

namespace {

// Where the ASCII run from `i` ends, 64 bytes at a time, to within a block of 64.
size_t skip_ascii_blocks(const uint8_t* p, size_t i, size_t n) {
#if defined(__SSE2__)
  for (; i + 64 <= n; i += 64) {
    const auto* v = reinterpret_cast<const __m128i*>(p + i);
    // A byte's top bit survives the OR if it is set in any of the four vectors, so one movemask
    // tests all 64 bytes. On a hit `i` stays at the block's start.
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                     _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
#else
  (void)p;
  (void)n;
#endif
  return i;
}

}  // namespace

Utf8Check check_utf8(std::span<const uint8_t> s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII, a block and then eight bytes at a time.
    i = skip_ascii_blocks(s.data(), i, n);
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8(s.subspan(i));
    if (step.status != Utf8Status::Valid) return {i, step.status == Utf8Status::Truncated, n};
    i += step.length;
  }
  return {n, false, n};
}

std::string Utf8Error::message() const {
  if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::string_view s) {
  const auto bytes = as_bytes(s);
  const Utf8Check check = check_utf8(bytes);
  if (check.valid()) return std::nullopt;
  if (check.cut_off) return Utf8Error{check.valid_up_to, std::nullopt};
  return Utf8Error{check.valid_up_to, decode_utf8(bytes.subspan(check.valid_up_to)).length};
}

std::string utf8_lossy(std::string_view s, bool* lossy) {
  const auto bytes = as_bytes(s);
  Utf8Check check = check_utf8(bytes);
  if (check.valid()) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0;
  for (;;) {
    // valid_up_to counts from `i`, where the last check began. For "a", FF, "b": "a" and U+FFFD
    // are appended, `i` becomes 2, and the new check covers "b" alone.
    out.append(s.substr(i, check.valid_up_to));
    i += check.valid_up_to;
    if (i >= s.size()) break;
    out += "\xEF\xBF\xBD";
    // Valid input never touches *lossy, so the caller sets it to false first.
    if (lossy) *lossy = true;
    i += decode_utf8(bytes.subspan(i)).length;
    if (i >= s.size()) break;
    check = check_utf8(bytes.subspan(i));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t next_code_point(std::string_view s, size_t& i) {
  const Utf8Step step = decode_utf8(as_bytes(s).subspan(i));
  i += step.length;
  return step.code_point;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    if (!is_unicode_white_space(next_code_point(text, next))) break;
    start = next;
  }
  text.remove_prefix(start);
  // Walk back to the start of the last character each time.
  while (!text.empty()) {
    // Going back over continuation bytes finds the lead byte: U+3000 is E3 80 80, so `begin` moves
    // two back and all three bytes go together.
    size_t begin = text.size() - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    size_t i = begin;
    if (!is_unicode_white_space(next_code_point(text, i))) break;
    text.remove_suffix(text.size() - begin);
  }
  return text;
}

}  // namespace base
