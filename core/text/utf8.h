// UTF-8 validation and lossy decoding with maximal-subpart replacement (one U+FFFD per
// malformed subsequence, as the Encoding Standard decodes). No other encoding lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace core::text {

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

// Decodes UTF-8, replacing each malformed subsequence by U+FFFD; sets *lossy when it did.
std::string utf8_lossy(std::string_view bytes, bool* lossy = nullptr);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// Decodes the scalar value at `i` of valid UTF-8 and advances `i`.
char32_t next_code_point(std::string_view s, size_t& i);

inline std::string_view as_chars(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace core::text
