/*
 * Checks, repairs, builds and walks UTF-8 text. Validation and lossy decoding share examine, so
 * they agree on where a malformed sequence starts and how long it is. next_code_point makes no
 * such checks and relies on input that has already passed validation.
 */
#include "core/text/utf8.h"

#include <fmt/format.h>

namespace core::text {

namespace {

enum class Step { Ok, Bad, Incomplete };

// Examines one sequence at `i`; on Ok/Bad `len` is the bytes it covers, on Incomplete the rest.
Step examine(std::string_view s, size_t i, size_t& len) {
  const auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b = at(i);
  if (b < 0x80) { len = 1; return Step::Ok; }
  int width = 0;
  if (b >= 0xC2 && b <= 0xDF) width = 2;
  else if (b >= 0xE0 && b <= 0xEF) width = 3;
  else if (b >= 0xF0 && b <= 0xF4) width = 4;
  // Continuation bytes in lead position, C0, C1 and everything from F5 up can start no sequence,
  // so one byte is skipped.
  if (width == 0) { len = 1; return Step::Bad; }
  // Only the second byte has a narrower range after some leads: E0 and F0 would otherwise allow
  // overlong forms, ED surrogates, and F4 values above U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b == 0xE0) lo = 0xA0;
  else if (b == 0xED) hi = 0x9F;
  else if (b == 0xF0) lo = 0x90;
  else if (b == 0xF4) hi = 0x8F;
  for (int k = 1; k < width; ++k) {
    if (i + k >= s.size()) { len = s.size() - i; return Step::Incomplete; }
    const uint8_t c = at(i + k);
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    // The offending byte is left out of the length because it may start a sequence of its own: in
    // E2 82 41 the bad part is 2 bytes and 41 is examined next.
    if (!ok) { len = static_cast<size_t>(k); return Step::Bad; }
  }
  len = static_cast<size_t>(width);
  return Step::Ok;
}

}  // namespace

std::string Utf8Error::message() const {
  if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // ASCII runs are the common case.
    while (i < s.size() && static_cast<uint8_t>(s[i]) < 0x80) ++i;
    if (i >= s.size()) break;
    size_t len = 0;
    switch (examine(s, i, len)) {
      case Step::Ok: i += len; break;
      case Step::Bad: return Utf8Error{i, len};
      case Step::Incomplete: return Utf8Error{i, std::nullopt};
    }
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view s, bool* lossy) {
  if (!validate_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 0;
    if (examine(s, i, len) == Step::Ok) {
      out.append(s.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
      // The flag is set but never cleared, so the caller has to start it at false.
      if (lossy) *lossy = true;
    }
    i += len;
  }
  return out;
}

// The value is not checked for surrogates or an upper bound. U+20AC takes the three-byte branch
// and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) { ++i; return b; }
  int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // The mask strips the length bits of the lead byte. E2 82 AC gives 2, then 0x82, then 0x20AC.
  char32_t cp = b & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
  for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  i += static_cast<size_t>(n);
  return cp;
}

}  // namespace core::text
