// Base64 with the standard alphabet and padding (RFC 4648).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// The value of one character of the alphabet (0 to 63), -1 for any other (padding included).
int base64_digit(char c);
// Reads up to the first byte outside the alphabet (padding included).
std::vector<std::uint8_t> base64_decode(std::string_view text);
// Strict: a length that is a multiple of 4, "=" only in the last two places of the last
// group, every other character in the alphabet; none otherwise. Empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> base64_decode_padded(std::string_view text);

}  // namespace base
