// The text codings of the sync files: strict base64 (canonical padding, no stray bits),
// base32 for recovery keys and lower-case hexadecimal. Knows nothing of keys or files.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::sync {

// RFC 4648 base64, standard alphabet. Fails with a description of the first fault: a byte
// outside the alphabet, a length that is not a multiple of four, misplaced padding or
// non-zero bits after the last whole byte.
std::expected<std::vector<uint8_t>, std::string> base64_decode_strict(std::string_view text);

// RFC 4648 base32 ("A".."Z", "2".."7"), most significant bit first, without padding.
std::string base32_encode(std::span<const uint8_t> bytes);

// The first `count` bytes as 2·count lower-case hexadecimal digits.
std::string hex_encode(std::span<const uint8_t> bytes, size_t count);
inline std::string hex_encode(std::span<const uint8_t> bytes) { return hex_encode(bytes, bytes.size()); }

}  // namespace core::sync
