// The SSH wire types of RFC 4251 as key files use them: a bounded reader of 32-bit numbers,
// strings and bytes, and the writers of strings, numbers and mpints; with the hexadecimal and
// Base64-line forms of key files. Knows nothing of keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::ssh {

// Reads from a view of bytes that outlives it; every read fails at the end instead of past it.
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::uint32_t> u32();
  std::optional<std::uint8_t> byte();
  std::optional<std::string> string();
  std::optional<std::span<const std::uint8_t>> raw(size_t n);
  bool done() const { return pos_ == bytes_.size(); }
  size_t remaining() const { return bytes_.size() - pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  size_t pos_ = 0;
};

void write_ssh_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
void write_ssh_string(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
void write_ssh_string(std::vector<std::uint8_t>& out, std::string_view text);
// The shortest mpint of a non-negative big-endian magnitude (leading zeros dropped, a zero
// byte in front when the top bit is set, zero as an empty string).
void write_ssh_mpint(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> magnitude);
// Two lower-case digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// Padded standard Base64 in lines of 64 characters; no lines for no bytes.
std::vector<std::string> base64_lines(std::span<const std::uint8_t> bytes);

}  // namespace core::ssh
