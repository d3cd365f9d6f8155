// UTF-8 as Unicode defines it (no overlongs, no surrogates, nothing above U+10FFFF): one
// decoding step, validation of spans that may be cut anywhere, lossy decoding with one U+FFFD
// per maximal invalid subpart (as the Encoding Standard decodes), and encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

enum class Utf8Status : uint8_t {
  Valid,
  Invalid,    // not the start of a well-formed character
  Truncated,  // a well-formed start that the bytes' end cuts off
};

struct Utf8Step {
  char32_t code_point = 0;  // U+FFFD unless valid
  uint32_t length = 0;      // the character's bytes, the maximal invalid subpart, or all bytes left
  Utf8Status status = Utf8Status::Valid;
  [[nodiscard]] bool valid() const { return status == Utf8Status::Valid; }
};

// The character at the start of `bytes`, which is not empty.
Utf8Step decode_utf8(std::span<const uint8_t> bytes);

struct Utf8Check {
  size_t valid_up_to = 0;  // the span's size when it is all well-formed
  // The bytes from valid_up_to on are the start of a well-formed character that the span's
  // end cut off (only then; a real fault leaves this false).
  bool cut_off = false;
  size_t size = 0;  // of the span checked
  [[nodiscard]] bool valid() const { return !cut_off && valid_up_to == size; }
};

// Checks `bytes` from its start.
Utf8Check check_utf8(std::span<const uint8_t> bytes);

struct Utf8Error {
  size_t valid_up_to = 0;
  // Length of the malformed sequence; none when the input ends inside a sequence.
  std::optional<size_t> error_len;
  // "invalid utf-8 sequence of 1 bytes from index 3" / "incomplete utf-8 byte sequence from index 3"
  std::string message() const;
};

// Nothing when the bytes are valid UTF-8, else where and how they first go wrong.
std::optional<Utf8Error> validate_utf8(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !validate_utf8(bytes).has_value(); }

// Decodes UTF-8, replacing each maximal invalid subpart by U+FFFD; sets *lossy when it did.
std::string utf8_lossy(std::string_view bytes, bool* lossy = nullptr);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// Decodes the character at `i` and advances `i` past it (U+FFFD for an invalid one).
char32_t next_code_point(std::string_view s, size_t& i);

// The start of the character after the one that begins at `i` (past its continuation bytes).
inline size_t next_char_boundary(std::string_view s, size_t i) {
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);
// `text` without Unicode white space at either end; `text` must be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

inline std::string_view as_chars(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace base
