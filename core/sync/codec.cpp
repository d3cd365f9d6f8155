/*
 * Converts text to bytes and bytes to text with three independent functions that share no mutable
 * state. The decoder counts the padding, checks the length, converts whole groups of four and then
 * the short last group, returning at the first fault it meets. The two encoders have no error
 * result and give an empty string for empty input.
 */
#include "core/sync/codec.h"

#include <array>

#include <fmt/format.h>

#include "base/base64.h"

namespace core::sync {

std::expected<std::vector<uint8_t>, std::string> base64_decode_strict(std::string_view text) {
  static const auto kTable = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(base::base64_digit(static_cast<char>(c)));
    return t;
  }();
  auto value = [&](size_t i) { return kTable[static_cast<unsigned char>(text[i])]; };
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const size_t body = text.size() - pad;
  // Called only once some body byte is known to have a negative value, so the scan stops before
  // body and text[i] is in range.
  auto bad_byte = [&]() -> std::unexpected<std::string> {
    size_t i = 0;
    while (i < body && value(i) >= 0) ++i;
    return std::unexpected(fmt::format("invalid base64 byte {} at offset {}", static_cast<unsigned char>(text[i]), i));
  };
  if (text.size() % 4 != 0) {
    // A byte outside the alphabet is reported ahead of the wrong length.
    for (size_t i = 0; i < body; ++i)
      if (value(i) < 0) return bad_byte();
    return std::unexpected(fmt::format("invalid base64 length {}", text.size()));
  }
  std::vector<uint8_t> out(body / 4 * 3 + (body % 4 == 3 ? 2 : body % 4 == 2 ? 1 : 0));
  uint8_t* o = out.data();
  const size_t whole = body / 4 * 4;
  for (size_t i = 0; i < whole; i += 4) {
    const int a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    if ((a | b | c | d) < 0) return bad_byte();
    const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    *o++ = static_cast<uint8_t>(v >> 16);
    *o++ = static_cast<uint8_t>(v >> 8);
    *o++ = static_cast<uint8_t>(v);
  }
  // After the length check rest is 0, 2 or 3. For "TWE=" the values 19, 22 and 4 give v = 79236;
  // the low two bits are zero, and v >> 2 is 0x4D61, the bytes "Ma".
  const size_t rest = body - whole;
  if (rest > 0) {
    uint32_t v = 0;
    for (size_t i = whole; i < body; ++i) {
      if (value(i) < 0) return bad_byte();
      v = (v << 6) | static_cast<uint32_t>(value(i));
    }
    // 2 characters carry 12 bits for 1 byte, 3 carry 18 for 2: the rest must be zero.
    const int spare = rest == 2 ? 4 : 2;
    if ((v & ((1u << spare) - 1)) != 0) return std::unexpected(fmt::format("invalid base64 trailing bits at offset {}", body - 1));
    v >>= spare;
    if (rest == 3) *o++ = static_cast<uint8_t>(v >> 8);
    *o++ = static_cast<uint8_t>(v);
  }
  return out;
}

std::string base32_encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t bits = 0;
  int count = 0;
  for (uint8_t b : bytes) {
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 5) {
      count -= 5;
      out.push_back(kAlphabet[(bits >> count) & 31]);
    }
    // Fewer than five bits are carried over, so bits holds at most 12 after the next byte. The
    // single byte 0xFF gives 31 ('7') and leaves three bits, which are padded with two zeros to 28
    // ('4').
    bits &= (1u << count) - 1;
  }
  if (count > 0) out.push_back(kAlphabet[(bits << (5 - count)) & 31]);
  return out;
}

std::string hex_encode(std::span<const uint8_t> bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  count = std::min(count, bytes.size());
  std::string out(count * 2, '0');
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace core::sync
